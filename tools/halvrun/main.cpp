// halvrun: runs the application's services without windows (the WebSocket client, the block
// reader, the job tracker with its journal, the job database) and prints a job's life as it
// happens: accepted, cargo loaded, distance driven, fines and tolls, delivered, and the
// completed row read back from the database.
//
//   halvrun [--url URL] [--db FILE] [--storage DIR] [--seconds N] [--until-delivered]
//           [--record FILE] [--verbose] [--backend HOST --user NAME]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "app/logging.h"
#include "headless_services.h"
#include "online_link.h"

using namespace halv;

namespace {

constexpr double kMaxSeconds = 2'000'000;

void usage() {
  std::printf(
      "usage: halvrun [--url URL] [--db FILE] [--storage DIR] [--seconds N] [--until-delivered] [--record FILE] "
      "[--verbose]\n"
      "  --url URL          the plug-in's WebSocket server (default ws://127.0.0.1:9001)\n"
      "  --db FILE          the job database (default: the application's own)\n"
      "  --storage DIR      the folder of current_job.json and the job journals (default: storage)\n"
      "  --seconds N        stop after N seconds (default: run until interrupted)\n"
      "  --until-delivered  stop once a delivered job's row has been read back\n"
      "  --record FILE      write every snapshot received as a replay line\n"
      "  --verbose          show the services' log lines\n"
      "  --backend HOST     log in to the backend at https://HOST[:PORT] and run its services\n"
      "                     (heartbeat, rankings submission, start-up sync, journal upload)\n"
      "  --user NAME        the backend user; the password is read from NIMBREL_BACKEND_PASSWORD\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  HeadlessOptions options;
  double seconds = 0;
  bool until_delivered = false, verbose = false;
  QString backend_host, backend_user;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--url" && has_value) {
      options.url = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--db" && has_value) {
      options.db_path = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--storage" && has_value) {
      options.storage_dir = QString::fromLocal8Bit(argv[++i]);
      options.journal_dir = options.storage_dir + "/job_events";
    } else if (arg == "--record" && has_value) {
      options.record_path = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--seconds" && has_value) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (*end || !(seconds >= 0) || seconds > kMaxSeconds) return usage(), 2;
    } else if (arg == "--until-delivered") {
      until_delivered = true;
    } else if (arg == "--backend" && has_value) {
      backend_host = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--user" && has_value) {
      backend_user = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  init_logging(QString(), verbose ? LogLevel::debug : LogLevel::warning);

  std::unique_ptr<OnlineLink> link;
  if (!backend_host.isEmpty()) {
    options.on_job_active = [&link](const Job& job) { link->on_job_active(job); };
    options.on_job_delivered = [&link](const Job& job, const QVariantMap& row) { link->on_job_delivered(job, row); };
    options.on_job_cancelled = [&link] { link->on_job_cancelled(); };
  }
  HeadlessServices services(options);
  if (!backend_host.isEmpty()) {
    OnlineLinkOptions online;
    online.host = backend_host.startsWith("https://") ? backend_host : "https://" + backend_host;
    online.username = backend_user;
    // Not on the command line, where every user of the machine could read it.
    online.password = qEnvironmentVariable("NIMBREL_BACKEND_PASSWORD");
    online.journal_dir = options.journal_dir.isEmpty() ? QStringLiteral("storage/job_events") : options.journal_dir;
    online.print = [](const QString& line) { std::printf("%s\n", line.toUtf8().constData()); };
    link = std::make_unique<OnlineLink>(online, services);
  }
  if (!services.start()) return 1;
  if (link && !link->start()) return 1;
  if (seconds > 0) QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
  QTimer poll;
  if (until_delivered) {
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
      if (services.completed_jobs() > 0) app.quit();
    });
    poll.start(100);
  }
  app.exec();
  link.reset();  // waits for a submission under way, which still needs the database
  services.stop();
  std::printf("[halvrun] %d snapshots received\n", services.snapshots());
  return until_delivered && services.completed_jobs() == 0 ? 1 : 0;
}
