// Pictures drawn in code: the tool ships no image files of its own.
#pragma once

#include <QPixmap>

namespace mp::ui {

enum class Glyph { Error, Warning, Information, Question, DeviceOK, DeviceNO, Tester, FormatHdd };

// A square picture of the given edge length.
QPixmap glyph(Glyph g, int size);

} // namespace mp::ui
