#pragma once
// The assistant's telemetry input made from a snapshot and the BreakState: the flat keys the
// rules read, taken from the snapshot's keys of the same meaning.
#include <QVariantMap>

namespace halv {

// "speed", "speed_limit", "fuel", "fuel_capacity", "fuel_range", "fuel_avg_consumption"
// (litres per 100 km), "has_job", "cargo_mass", "income", "navigation_distance". The fuel keys
// are left out until the game has told the tank's capacity, so an unknown level is not taken
// for an empty tank.
QVariantMap assistant_telemetry(const QVariantMap& snapshot, const QVariantMap& break_state = {});

}  // namespace halv
