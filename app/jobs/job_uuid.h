#pragma once
// A fresh job uuid as text (8-4-4-4-12 lower-case hex), the form the job files and the database use.
#include <QString>

#include "platform/system.h"

namespace halv {

inline QString new_job_uuid() {
  const auto bytes = platform::random_uuid();
  QString hex;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += QLatin1Char('-');
    hex += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
  }
  return hex;
}

}  // namespace halv
