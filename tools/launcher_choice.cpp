/*
 * Picks the launcher's picture size by testing each served profile's window against the screen and
 * keeping the largest.
 */
#include "tools/launcher_choice.h"

#include "profile/profile_table.h"

namespace glimpy {

bool FullSizeFits(size_t profile, const platform::ScreenArea& screen) {
    const ProfileRow& row = kProfileRows[profile];
    // With H 480 and a menu height of 20, the screen needs 521 rows.
    return row.W <= screen.width && row.H + 1 + 2 * screen.menuHeight <= screen.height;
}

size_t ChooseLauncherProfile(const platform::ProfileSet& served,
                             const platform::ScreenArea* screen) {
    size_t chosen = 0;  // 640x360
    uint32_t largest = 0;
    for (size_t p = 0; p < served.size() && screen; ++p) {
        const uint32_t pixels = uint32_t(kProfileRows[p].W) * kProfileRows[p].H;
        // On equal areas the earlier row stays.
        if (served[p] && FullSizeFits(p, *screen) && pixels > largest) {
            chosen = p;
            largest = pixels;
        }
    }
    return chosen;
}

}  // namespace glimpy
