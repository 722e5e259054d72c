// The steps a port's worker shows, with the moment each was shown, for the
// port's run record. A worker owns its journal; the finish reads it after
// the worker has ended, so it needs no lock.
#pragma once

#include "history/RunRecord.h"
#include "history/TimeText.h"

#include <string>
#include <string_view>
#include <vector>

namespace mp::history {

class StepJournal {
public:
    // A step shown now. The same text shown again at once (a gauge that only
    // moves) is the same step.
    void mark(std::string_view text, int64_t atMs = nowMs()) {
        if (text.empty() || (!marks_.empty() && marks_.back().text == text)) return;
        marks_.push_back({std::string(text), atMs, 0});
    }
    void clear() { marks_.clear(); }

    // Each step lasts until the next one, the last until the port's end.
    std::vector<RunStep> steps(int64_t endMs) const {
        std::vector<RunStep> out = marks_;
        for (size_t i = 0; i < out.size(); ++i) {
            const int64_t until = i + 1 < out.size() ? out[i + 1].atMs : endMs;
            out[i].durationMs = until > out[i].atMs ? until - out[i].atMs : 0;
        }
        return out;
    }

private:
    std::vector<RunStep> marks_;
};

} // namespace mp::history
