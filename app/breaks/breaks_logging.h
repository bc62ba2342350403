#pragma once
// Loggers of the driving-time recorder, its rules, storage and validator, and the game clock.
#include <QLoggingCategory>

namespace halv {

Q_DECLARE_LOGGING_CATEGORY(lc_break_manager)
Q_DECLARE_LOGGING_CATEGORY(lc_break_integration)
Q_DECLARE_LOGGING_CATEGORY(lc_break_storage)
Q_DECLARE_LOGGING_CATEGORY(lc_break_validator)
Q_DECLARE_LOGGING_CATEGORY(lc_clock_mode)

}  // namespace halv
