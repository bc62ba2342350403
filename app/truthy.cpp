/*
 * Judges a variant by its stored type, so that each kind gets its own test.
 */
#include "app/truthy.h"

#include <QVariantList>
#include <QVariantMap>

namespace halv {

bool is_truthy(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return false;
  switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    // Only the length counts: "0" and "false" are set, unlike with QVariant::toBool().
    case QMetaType::QString: return !v.toString().isEmpty();
    case QMetaType::QVariantList: return !v.toList().isEmpty();
    case QMetaType::QVariantMap: return !v.toMap().isEmpty();
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble() != 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return v.toLongLong() != 0 || v.toULongLong() != 0;
    // A type not listed is set, even an empty QStringList.
    default: return true;
  }
}

}  // namespace halv
