// Feeds arbitrary bytes to the outcome reader and to the visible form of text: nothing that comes
// out may hold a control character, visible text stays as it is when made visible again through the
// file, and a failure written into the file reads back as it was. The run entries and the reports
// that programs wrote hold no control character either, whatever the file held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runner/batch/batch_outcome.h"

namespace {

bool HoldsControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (const auto outcome = vurd::ParseOutcome(input)) {
        for (const vurd::BatchFailure& f : outcome->failures)
            if (HoldsControl(f.command) || HoldsControl(vurd::FailureText(f))) std::abort();
        for (const vurd::BatchRun& run : outcome->runs) {
            if (HoldsControl(run.command)) std::abort();
            for (const std::string& report : run.reports)
                if (report.empty() || HoldsControl(report)) std::abort();
        }
    }

    const std::string visible = vurd::VisibleText(input);
    if (HoldsControl(visible) || vurd::VisibleText(visible).size() < visible.size()) std::abort();
    const vurd::BatchFailure failure{7, vurd::BatchFailure::Kind::kExit, 3, visible};
    const auto back = vurd::ParseOutcome(vurd::OutcomeHeaderLine() + vurd::OutcomeFailureLine(failure));
    if (!back || back->failures.size() != 1 || back->failures[0] != failure) std::abort();
    const auto raw =
        vurd::ParseOutcome(vurd::OutcomeHeaderLine() +
                           vurd::OutcomeFailureLine({1, vurd::BatchFailure::Kind::kNotRun, 0, input}));
    if (!raw || raw->failures.size() != 1 || HoldsControl(raw->failures[0].command)) std::abort();
    return 0;
}
