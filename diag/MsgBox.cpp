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

MsgBoxLayout msgBoxLayout(size_t messageLength) {
    // Held well inside int range: a huge message only grows the text panel.
    const int n = int(std::min<size_t>(messageLength, 1u << 20));
    const int lines = n / 75;
    const int w = std::clamp(8 * n, 330, 600);
    MsgBoxLayout l;
    l.windowWidth = w + 50;
    l.panelHeight = std::max(77, 24 * lines + 24);
    l.labelHeight = l.panelHeight - 4;
    l.windowHeight = l.panelHeight + 80;
    l.buttonTop = l.panelHeight + 10;
    l.okLeft = l.windowWidth - 100;
    return l;
}

WindowPos centreOn(int ownerLeft, int ownerTop, int ownerWidth, int ownerHeight, int width, int height) {
    return {ownerLeft + (ownerWidth - width) / 2, ownerTop + (ownerHeight - height) / 2};
}

} // namespace mp
