/*
 * Turns a message into the caption and pixel sizes of its message box, and centres secondary
 * windows on their owners. Both msgBoxLayout overloads count text rows and pass the length and row
 * count to layoutOf, which derives every size from those two numbers.
 */
#include "diag/MsgBox.h"

#include <algorithm>

namespace mp {

std::string_view msgBoxCaption(MsgKind kind) {
    switch (kind) {
    case MsgKind::Error:
        return "Error";
    case MsgKind::Warning:
        return "WARNING";
    case MsgKind::Information:
        return "INFORMATION";
    }
    return {};
}

namespace {

constexpr int kRowHeight = 24;
constexpr int kCharsPerRow = 75;
// Held well inside int range: a huge message only grows the text panel.
constexpr size_t kMaxCounted = size_t(1) << 20;

// The width is 8 pixels a character, clamped to 330..600. For example, 100 characters on one line
// give 100/75+1 = 2 rows and a text panel of max(77, 48) = 77. The window is then 650 by 157, with
// the buttons at 87 and OK at 550.
MsgBoxLayout layoutOf(size_t length, size_t rows) {
    const int n = int(std::min(length, kMaxCounted));
    const int w = std::clamp(8 * n, 330, 600);
    const int textPanel = std::max(77, int(std::min(rows, kMaxCounted)) * kRowHeight);
    MsgBoxLayout l;
    l.windowWidth = w + 50;
    l.panelHeight = std::min(textPanel, kMsgBoxMaxPanelHeight);
    l.labelHeight = l.panelHeight - 4;
    l.textHeight = textPanel - 4;
    l.windowHeight = l.panelHeight + 80;
    l.buttonTop = l.panelHeight + 10;
    l.okLeft = l.windowWidth - 100;
    return l;
}

} // namespace

MsgBoxLayout msgBoxLayout(size_t messageLength) {
    return layoutOf(messageLength, std::min(messageLength, kMaxCounted) / kCharsPerRow + 1);
}

MsgBoxLayout msgBoxLayout(std::string_view message) {
    size_t rows = 0;
    size_t start = 0;
    while (true) {
        const size_t end = message.find('\n', start);
        const size_t line = (end == std::string_view::npos ? message.size() : end) - start;
        rows += std::min(line, kMaxCounted) / kCharsPerRow + 1;
        // Counting stops once rows pass kMaxCounted, so a message made of many short lines cannot
        // push the row count out of int range in layoutOf.
        if (end == std::string_view::npos || rows > kMaxCounted) break;
        start = end + 1;
    }
    return layoutOf(message.size(), rows);
}

WindowPos centreOn(int ownerLeft, int ownerTop, int ownerWidth, int ownerHeight, int width, int height) {
    return {ownerLeft + (ownerWidth - width) / 2, ownerTop + (ownerHeight - height) / 2};
}

} // namespace mp
