#pragma once
// The overlay's logger (one category for the window, its managers and its widgets).
#include <QLoggingCategory>

namespace halv::overlay {
Q_DECLARE_LOGGING_CATEGORY(lc_overlay)
}  // namespace halv::overlay
