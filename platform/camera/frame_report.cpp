/*
 * Keeps one report for the whole process behind a mutex and fills in a refusal once the same
 * reason has come often enough in a row. The atomic flag spares accepted frames the lock while
 * nothing is being refused.
 */
#include "platform/camera/frame_report.h"

#include <atomic>
#include <mutex>

#include "platform/program_lines.h"

namespace platform {

namespace {
std::mutex reportMutex;
FrameReport report;       // (reportMutex)
std::string streakWords;  // (reportMutex) the reason of the refusals in a row
int streak = 0;           // (reportMutex)
std::string saidWords;    // (reportMutex) the reason said last
std::atomic<bool> refusing{false};
}  // namespace

void ResetFrameReport() {
    std::lock_guard<std::mutex> lock(reportMutex);
    report = {};
    streakWords.clear();
    streak = 0;
    saidWords.clear();
    refusing = false;
}

void NoteFrameTaken() {
    if (!refusing.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(reportMutex);
    // streakWords and saidWords stay: the same reason must run its full count again to return to
    // the report, but is not said again while it is the last one said.
    report.refusal.clear();
    streak = 0;
    refusing = false;
}

void CountDamagedFrame() {
    std::lock_guard<std::mutex> lock(reportMutex);
    ++report.damaged;
}

void NoteFrameRefused(const std::string& words, bool damaged, bool said) {
    std::lock_guard<std::mutex> lock(reportMutex);
    refusing = true;
    if (damaged) ++report.damaged;
    if (words != streakWords) {
        streakWords = words;
        streak = 0;
    }
    // With kKeptRefusing at 3, the first two refusals of a run stop here.
    if (++streak < kKeptRefusing || report.refusal == words) return;
    report.refusal = words;
    if (said) saidWords = words;
    if (saidWords == words) return;
    saidWords = words;
    Say("camera: frames refused: " + words);
}

FrameReport CurrentFrameReport() {
    std::lock_guard<std::mutex> lock(reportMutex);
    return report;
}

}  // namespace platform
