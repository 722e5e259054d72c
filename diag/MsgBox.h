// The message box every area shows its messages with, as far as it is not
// pixels: the three kinds in use, the results of its buttons, the size rule
// that fits the box to its message, and the centring of secondary windows.
#pragma once

#include <cstddef>
#include <string_view>

namespace mp {

enum class MsgKind { Error, Warning, Information };

// "Error", "WARNING", "INFORMATION".
std::string_view msgBoxCaption(MsgKind kind);

// Results: OK, NO, CANCEL; a box closed by its close button gives CANCEL's.
inline constexpr int kMsgResultOk = 1;
inline constexpr int kMsgResultNo = 7;
inline constexpr int kMsgResultCancel = 2;

inline constexpr int kMsgBoxButtonWidth = 80;
inline constexpr int kMsgBoxButtonHeight = 29;

// The tallest text panel: twenty rows. A longer message scrolls inside it,
// so that the box and its OK button stay on the screen.
inline constexpr int kMsgBoxMaxPanelHeight = 24 * 20 + 24;

struct MsgBoxLayout {
    int windowWidth = 0;
    int windowHeight = 0;
    int panelHeight = 0; // white top panel with icon and text
    int labelHeight = 0; // what LB_Msg shows at once
    int textHeight = 0;  // what the whole text needs; above labelHeight it scrolls
    int buttonTop = 0;
    int okLeft = 0; // BTN_OK's left edge
    bool scrolls() const { return textHeight > labelHeight; }
};

// Size of the box for a message of the given length in characters: 8 pixels
// a character between 330 and 600, one text line per 75 characters.
MsgBoxLayout msgBoxLayout(size_t messageLength);
// The same rule for a message that may hold line breaks: each of its lines
// takes its own rows (n / 75 + 1 for a line of n characters, which for a
// message of one line is the rule above), so a list of short lines is as
// tall as it is long.
MsgBoxLayout msgBoxLayout(std::string_view message);

struct WindowPos {
    int left = 0;
    int top = 0;
};
// Top-left corner that centres a window on its owner (halves rounded toward
// zero).
WindowPos centreOn(int ownerLeft, int ownerTop, int ownerWidth, int ownerHeight, int width, int height);

} // namespace mp
