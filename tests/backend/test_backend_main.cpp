// Runs the local test backend until it is stopped, for the demo and for trying the
// application by hand: prints its address and the authority file a client must trust.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QVariantMap>
#include <QSocketNotifier>

#include "test_backend.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Local HTTPS stand-in for the backend web service.");
  parser.addHelpOption();
  parser.addOption({"ca-out", "Copy the certificate authority to FILE.", "FILE"});
  parser.addOption({"info-out", "Write the base address to FILE once serving.", "FILE"});
  parser.process(app);

  backend_testing::TestBackend backend;
  // One line per request: what arrived, never its headers or body.
  backend.set_on_request([](const backend_testing::RecordedRequest& r) {
    QString line = QStringLiteral("[backend] %1 %2").arg(QString::fromLatin1(r.method), r.path);
    const QVariantMap body = r.json();
    if (r.path == QLatin1String("/rankings/zorvik/submit"))
      line += QStringLiteral(" (%1 -> %2, %3 km)")
                  .arg(body.value("source_city").toString(), body.value("destination_city").toString())
                  .arg(body.value("distance_km").toDouble(), 0, 'f', 1);
    if (r.path == QLatin1String("/driver/heartbeat")) line += " (" + body.value("status").toString() + ")";
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
  });
  QString error;
  if (!backend.start(&error)) {
    std::fprintf(stderr, "test_backend: %s\n", qPrintable(error));
    return 1;
  }
  if (parser.isSet("ca-out")) {
    QFile::remove(parser.value("ca-out"));
    if (!QFile::copy(backend.ca_file(), parser.value("ca-out"))) {
      std::fprintf(stderr, "test_backend: cannot write %s\n", qPrintable(parser.value("ca-out")));
      return 1;
    }
  }
  if (parser.isSet("info-out")) {
    QFile info(parser.value("info-out"));
    if (info.open(QIODevice::WriteOnly)) info.write(backend.origin().toUtf8() + "\n");
  }
  std::printf("test backend at %s (authority %s); user \"driver\" / \"secret-pass\"\n", qPrintable(backend.base_url()),
              qPrintable(parser.isSet("ca-out") ? parser.value("ca-out") : backend.ca_file()));
  std::fflush(stdout);
  // SIGTERM and SIGINT end the event loop, so the certificates are removed on the way out.
  static int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  auto on_signal = [](int) { (void)!::write(pipe_fds[1], "x", 1); };
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  QSocketNotifier notifier(pipe_fds[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  return app.exec();
}
