#pragma once
// The 22 single-value widgets. Each fixes its type id, title, unit and icon size and supplies
// how it reads its value from the overlay telemetry and how it shows it.
#include <functional>

#include <QTime>

#include "ui/overlay/atomic/base_atomic_widget.h"

namespace halv::overlay::atomic {

#define HALV_ATOMIC_OPS                                                        \
  QVariant _extract_value(const QVariantMap& telemetry) const override;        \
  QString _format_value(const QVariant& value) const override;                 \
  QString _get_value_color(const QVariant& value) const override;

// Speed and cruise control carry a per-instance unit ("kmh" or "mph").
class SpeedUnitWidget : public BaseAtomicWidget {
 public:
  SpeedUnitWidget(const QString& id, const QString& type, const QString& title_key, const QString& title,
                  const char* store_app, QWidget* parent);
  QString speed_unit = QStringLiteral("kmh");
  bool is_mph() const { return speed_unit == QLatin1String("mph"); }
  void retranslate() override;
  QVariantMap get_widget_settings() const override { return {{"speed_unit", speed_unit}}; }
  void apply_widget_settings(const QVariantMap& settings) override;

 private:
  void show_unit();
  const char* store_app_;
};

class SpeedWidget : public SpeedUnitWidget {
 public:
  SpeedWidget(const QString& id, QWidget* parent = nullptr);
  HALV_ATOMIC_OPS
};

class CruiseControlWidget : public SpeedUnitWidget {
 public:
  CruiseControlWidget(const QString& id, QWidget* parent = nullptr);
  HALV_ATOMIC_OPS
};

#define HALV_SIMPLE_ATOMIC(Name)                          \
  class Name : public BaseAtomicWidget {                  \
   public:                                                \
    Name(const QString& id, QWidget* parent = nullptr);   \
    HALV_ATOMIC_OPS                                       \
  };

HALV_SIMPLE_ATOMIC(GearWidget)
HALV_SIMPLE_ATOMIC(RPMWidget)
HALV_SIMPLE_ATOMIC(FuelLevelWidget)
HALV_SIMPLE_ATOMIC(FuelAmountWidget)
HALV_SIMPLE_ATOMIC(FuelRangeWidget)
HALV_SIMPLE_ATOMIC(JobSourceWidget)
HALV_SIMPLE_ATOMIC(JobDestinationWidget)
HALV_SIMPLE_ATOMIC(JobCargoWidget)
HALV_SIMPLE_ATOMIC(JobProgressWidget)
HALV_SIMPLE_ATOMIC(JobDistanceWidget)
HALV_SIMPLE_ATOMIC(JobETAWidget)
HALV_SIMPLE_ATOMIC(JobTimeLeftWidget)
HALV_SIMPLE_ATOMIC(GameTimeWidget)
HALV_SIMPLE_ATOMIC(OdometerWidget)

class RealTimeWidget : public BaseAtomicWidget {
 public:
  RealTimeWidget(const QString& id, QWidget* parent = nullptr);
  HALV_ATOMIC_OPS
  // The wall clock; tests put a fixed one in place.
  static inline std::function<QTime()> clock;
};

// The five wear widgets differ only in the part and the red threshold.
class DamageWidgetBase : public BaseAtomicWidget {
 public:
  DamageWidgetBase(const QString& id, const QString& type, const QString& part, const QString& title_key,
                   const QString& title, double threshold, QWidget* parent);
  HALV_ATOMIC_OPS

 private:
  QString part_;
  double threshold_;
};

#define HALV_DAMAGE_ATOMIC(Name)                         \
  class Name : public DamageWidgetBase {                 \
   public:                                               \
    Name(const QString& id, QWidget* parent = nullptr);  \
  };

HALV_DAMAGE_ATOMIC(DamageEngineWidget)
HALV_DAMAGE_ATOMIC(DamageWheelsWidget)
HALV_DAMAGE_ATOMIC(DamageCabinWidget)
HALV_DAMAGE_ATOMIC(DamageChassisWidget)
HALV_DAMAGE_ATOMIC(DamageTransmissionWidget)

#undef HALV_SIMPLE_ATOMIC
#undef HALV_DAMAGE_ATOMIC
#undef HALV_ATOMIC_OPS

}  // namespace halv::overlay::atomic
