#pragma once
// A number from a snapshot value: nothing for anything that is not a finite number, so a text,
// a missing key or a NaN never reaches the counters or the clock.
#include <QVariant>

#include <cmath>
#include <optional>

namespace halv {

inline std::optional<double> snapshot_number(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      const double d = v.toDouble();
      if (std::isfinite(d)) return d;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace halv
