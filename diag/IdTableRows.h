// A row of the "ID Table" list: the item text and its description. The
// descriptor views and the MPInfo view both fill the list with these, and
// the window and mpcli show them as they are.
#pragma once

#include <string>

namespace mp {

struct IdTableRow {
    std::string item;
    std::string description;

    bool operator==(const IdTableRow&) const = default;
};

} // namespace mp
