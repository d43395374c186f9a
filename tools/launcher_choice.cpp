/*
 * Picks a row of the profile table by one search for the most pixels among served rows; the
 * launcher's choice also requires that the window fits the screen.
 */
#include "tools/launcher_choice.h"

#include "profile/profile_table.h"

namespace glimpy {

bool FullSizeFits(size_t profile, const platform::ScreenArea& screen) {
    const ProfileRow& row = kProfileRows[profile];
    // With a menu height of 20, a 640x360 picture needs 640 by 401.
    return row.W <= screen.width && row.H + 1 + 2 * screen.menuHeight <= screen.height;
}

namespace {

// The largest picture among the served profiles that `fits`; false for none.
template <typename Fits>
bool Largest(const platform::ProfileSet& served, Fits fits, size_t* row) {
    uint32_t largest = 0;
    for (size_t p = 0; p < served.size(); ++p) {
        const uint32_t pixels = uint32_t(kProfileRows[p].W) * kProfileRows[p].H;
        // Strictly greater, so the earlier row wins a tie.
        if (served[p] && fits(p) && pixels > largest) {
            *row = p;
            largest = pixels;
        }
    }
    return largest > 0;
}

}  // namespace

size_t ChooseLauncherProfile(const platform::ProfileSet& served,
                             const platform::ScreenArea* screen) {
    size_t chosen = 0;  // 640x360
    // The result can be ignored: without a match `chosen` stays 0, even if row 0 is unserved.
    if (screen)
        Largest(
            served, [&](size_t p) { return FullSizeFits(p, *screen); }, &chosen);
    return chosen;
}

bool LargestServedProfile(const platform::ProfileSet& served, size_t* row) {
    return Largest(
        served, [](size_t) { return true; }, row);
}

}  // namespace glimpy
