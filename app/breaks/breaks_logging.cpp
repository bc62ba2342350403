/*
 * Defines the logging categories the breaks code writes to; the dotted names let Qt's filter rules
 * switch each separately.
 */
#include "app/breaks/breaks_logging.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_break_manager, "app.breaks.break_manager")
Q_LOGGING_CATEGORY(lc_break_integration, "app.breaks.break_integration")
Q_LOGGING_CATEGORY(lc_break_storage, "app.breaks.break_storage")
Q_LOGGING_CATEGORY(lc_break_validator, "app.breaks.break_validator")
Q_LOGGING_CATEGORY(lc_clock_mode, "app.breaks.clock_mode_manager")

}  // namespace halv
