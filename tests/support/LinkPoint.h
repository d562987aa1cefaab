#pragma once

#include <optional>
#include <string>

#include "platform/ui/Controls.h"

namespace link_point {

// A point of the text view (its own coordinates) over the named link, or over any link when none is
// named: the first one found row by row in 2-point steps.
inline std::optional<platform::Point> onLink(const platform::ui::TextView& view,
                                             const std::optional<std::string>& link = std::nullopt) {
    for (double y = 1; y < view.bounds().height; y += 2)
        for (double x = 1; x < view.bounds().width; x += 2)
            if (const auto found = view.linkAtPoint({x, y}); found && (!link || *found == *link))
                return platform::Point{x, y};
    return std::nullopt;
}

}  // namespace link_point
