// halvprobe: connects to the plug-in as the desktop application does, prints connection
// changes and one line per snapshot, and can write a time-control request into the block.
//
//   halvprobe [--url URL] [--seconds N] [--enable MULTIPLIER] [--sync GAME_MINUTE] [--disable]
//             [--verbose]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "app/logging.h"
#include "core/sdk_reader.h"
#include "core/websocket_client.h"

using namespace halv;

namespace {

// The limit keeps seconds times 1000 within an int: 2,000,000 s give 2,000,000,000 ms, just below
// the largest 32-bit value of 2,147,483,647.
constexpr double kMaxSeconds = 2'000'000;

void usage() {
  std::printf(
      "usage: halvprobe [--url URL] [--seconds N] [--enable MULTIPLIER] [--sync GAME_MINUTE] [--disable] "
      "[--verbose]\n"
      "  --url URL            the plug-in's WebSocket server (default %s)\n"
      "  --seconds N          stop after N seconds (default: run until interrupted)\n"
      "  --enable MULTIPLIER  let the plug-in drive the game clock at MULTIPLIER times its rate\n"
      "  --sync GAME_MINUTE   set the plug-in's virtual clock to GAME_MINUTE once (with --enable)\n"
      "  --disable            give the game clock back to the game\n"
      "  --verbose            show the clients' debug log lines\n",
      WebSocketClient::DEFAULT_URL);
}

// Walks nested maps along a dotted path: "truck.fuel.amount" opens truck, then fuel, then reads
// amount. A missing step turns into an empty map, so the result is an invalid QVariant, which
// callers see as 0, false or an empty string.
QVariant at(const QVariantMap& m, const char* path) {
  QVariant v = m;
  for (const QString& part : QString::fromLatin1(path).split('.')) v = v.toMap().value(part);
  return v;
}

const char* yes_no(const QVariant& v) { return v.toBool() ? "yes" : "no"; }

std::string summary(const QVariantMap& s, int number) {
  static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // The game clock is one running count of minutes, from which weekday and time are derived below.
  // Minute 3015 gives 3015 / 1440 = 2, so Wed, then 50 % 24 = 2 hours and 3015 % 60 = 15 minutes,
  // printed as "Wed 02:15".
  const qint64 minute = at(s, "common.game_time").toLongLong();
  const QString source = at(s, "job.source_city").toString(), destination = at(s, "job.destination_city").toString();
  QString job = "none";
  // One known city is enough to show a job; "none" needs both names to be empty.
  if (!source.isEmpty() || !destination.isEmpty())
    job = QString("%1 -> %2 (%3, income %4)")
              .arg(source, destination, at(s, "job.cargo").toString())
              .arg(at(s, "job.income").toLongLong());
  const QString line =
      QString("snapshot %1: sdk active %2, paused %3, %4 %5:%6 (game minute %7), %8 km/h, gear %9, fuel %10/%11 l, "
              "trailer %12, job %13, events %14")
          .arg(number)
          .arg(yes_no(at(s, "common.sdk_active")), yes_no(at(s, "common.paused")))
          .arg(days[(minute / 1440) % 7])
          .arg((minute / 60) % 24, 2, 10, QChar('0'))
          .arg(minute % 60, 2, 10, QChar('0'))
          .arg(minute)
          .arg(at(s, "truck.speed_kmh").toDouble(), 0, 'f', 1)
          .arg(at(s, "truck.gear").toLongLong())
          .arg(at(s, "truck.fuel.amount").toDouble(), 0, 'f', 0)
          .arg(at(s, "truck.fuel.capacity").toDouble(), 0, 'f', 0)
          .arg(at(s, "trailer.attached").toBool() ? "attached" : "none")
          .arg(job)
          .arg(s.value("events").toList().size());
  return line.toStdString();
}

void print_time_status(SDKReader& reader) {
  const auto status = reader.get_halv_time_status();
  if (!status) {
    std::printf("time control: no block (is the game running with the plug-in?)\n");
    return;
  }
  // The last two arguments add the error and its label together, or two empty strings. The
  // temporary UTF-8 buffer lives until printf returns, so its pointer must not be kept beyond this
  // statement.
  std::printf("time control: enabled %s, multiplier %.2f, game minute %lld, virtual minute %lld, clock found %s, "
              "controlling %s%s%s\n",
              yes_no(status->value("enabled")), status->value("time_multiplier").toDouble(),
              status->value("game_minutes").toLongLong(), status->value("virtual_minutes").toLongLong(),
              yes_no(status->value("offset_found")), yes_no(status->value("actively_controlling")),
              status->value("last_error").toString().isEmpty() ? "" : ", error: ",
              status->value("last_error").toString().toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString url;
  double seconds = 0;
  // Optionals tell an option that was not given from one given as 0, so "--sync 0" still counts as
  // a request.
  std::optional<double> enable;
  std::optional<qint64> sync;
  bool disable = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last matches no branch below and ends in the usage
    // text with exit code 2.
    const bool has_value = i + 1 < argc;
    char* end = nullptr;
    if (arg == "--url" && has_value) {
      url = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--seconds" && has_value) {
      seconds = std::strtod(argv[++i], &end);
      // The stop timer counts milliseconds in an int.
      if (*end || !(seconds >= 0) || seconds > kMaxSeconds) return usage(), 2;
    } else if (arg == "--enable" && has_value) {
      // The parser leaves end at the first character it could not use, so "1.5x" stops at the x
      // and is rejected instead of being read as 1.5.
      enable = std::strtod(argv[++i], &end);
      if (*end) return usage(), 2;
    } else if (arg == "--sync" && has_value) {
      sync = std::strtoll(argv[++i], &end, 10);
      if (*end) return usage(), 2;
    } else if (arg == "--disable") {
      disable = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  init_logging(QString(), verbose ? LogLevel::debug : LogLevel::warning);

  // Time-control requests go straight into the block, as the application writes them.
  if (enable || sync || disable) {
    SDKReader& reader = get_sdk_reader();
    bool ok = true;
    // Each call stands before "&& ok", so a later request is still tried after an earlier one
    // failed, while one failure is enough to end the program. Enable follows disable, so with both
    // options given the enable request is written last.
    if (disable) ok = reader.disable_halv_time_control() && ok;
    if (enable) ok = reader.enable_halv_time_control(*enable) && ok;
    if (sync) ok = reader.sync_game_time(*sync) && ok;
    std::printf("time-control request %s\n", ok ? "written" : "not written (see the error above)");
    if (!ok) return 1;
  }

  std::atomic<int> snapshots{0};
  WebSocketClientSync client(url);
  // The address is asked from the client because url stays empty without --url. The callbacks hold
  // this string by reference, so it has to outlive their use.
  const QString shown_url = client.client().url();
  client.set_on_connect([&] { std::printf("connected to %s\n", shown_url.toUtf8().constData()); });
  client.set_on_disconnect([&] { std::printf("disconnected from %s\n", shown_url.toUtf8().constData()); });
  client.set_on_telemetry([&](QVariantMap& snapshot) {
    std::printf("%s\n", summary(snapshot, ++snapshots).c_str());
  });
  std::printf("waiting for the plug-in at %s\n", shown_url.toUtf8().constData());
  client.start();
  // Zero seconds means no timer, and the event loop then runs until the process is interrupted.
  if (seconds > 0) QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  app.exec();
  client.stop();
  // Read only after the run, so the status shows the block as it stands once the plug-in has had
  // time to act on the request.
  if (enable || sync || disable) print_time_status(get_sdk_reader());
  // A run without a single snapshot exits with 1, so a script can tell it from a working
  // connection.
  if (snapshots == 0) {
    std::printf("no snapshot received (is the game running with the plug-in?)\n");
    return 1;
  }
  return 0;
}
