#include "ui/login/run_with_login.h"

#include <exception>
#include <optional>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QSplashScreen>

#include "app/logging.h"
#include "app/translations.h"
#include "app/termination.h"
#include "storage/wordpress_client.h"
#include "ui/login/login_window.h"
#include "ui/login/remembered_login.h"
#include "ui/resource_paths.h"
#include "ui/splash_screen.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_launcher_login, "halvpro.login")

namespace {

QString splash_text(const char* key, const char* fallback) {
  return get_tr(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

void show_on(QSplashScreen* splash, const QString& text) {
  if (!splash) return;
  // The application's splash keeps its own text; showMessage is not virtual.
  if (auto* own = qobject_cast<ZorvikSplashScreen*>(splash))
    own->showMessage(text);
  else
    splash->showMessage(text, Qt::AlignBottom | Qt::AlignHCenter, QColor(150, 150, 170));
  QCoreApplication::processEvents();
}

// The silent login; the logged-in client or none, with why it failed in `failure` when it
// was tried.
std::shared_ptr<WordPressClient> do_auto_login(QSplashScreen* splash, QString* failure) {
  QSettings settings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
  if (!settings.value(QStringLiteral("login/remember_password"), false).toBool() ||
      !settings.value(QStringLiteral("login/remember_user"), false).toBool())
    return nullptr;
  const QString saved_username = settings.value(QStringLiteral("login/username")).toString();
  if (saved_username.isEmpty()) return nullptr;
  try {
    const auto password = take_remembered_password(saved_username);
    if (!password) return nullptr;
    qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Auto-login: Attempting silent login with saved credentials...";
    show_on(splash, splash_text("splash_auto_login", "Automatyczne logowanie..."));
    auto client = std::make_shared<WordPressClient>();
    client->initialize();
    const QVariantMap result = client->login(saved_username, *password);
    if (!result.isEmpty() && !result.contains(QStringLiteral("error"))) {
      qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Auto-login: SUCCESS - logged in as" << saved_username;
      client->set_renewal_credentials(saved_username, *password);
      return client;
    }
    client->close();
    const QString error_msg = result.isEmpty() ? QStringLiteral("Connection failed")
                                               : result.value(QStringLiteral("error"), QStringLiteral("Unknown error")).toString();
    qCWarning(lc_launcher_login).noquote() << "[LAUNCHER] Auto-login: FAILED -" << error_msg;
    *failure = error_msg;
  } catch (const std::exception& e) {
    qCWarning(lc_launcher_login).noquote() << "[LAUNCHER] Auto-login: Exception -" << e.what();
    *failure = QString::fromUtf8(e.what());
  }
  return nullptr;
}

}  // namespace

int run_with_login(const QString& stylesheet, QSplashScreen* splash, const RunApplication& run_application) {
  try {
    if (!QApplication::instance()) {
      // Lives for the rest of the process, which the application ends itself.
      static int argc = 1;
      static char name[] = "NimbrelHalvPro";
      static char* argv[] = {name, nullptr};
      static QApplication* app = new QApplication(argc, argv);
      Q_UNUSED(app);
    }
    QCoreApplication::setApplicationName(QStringLiteral("NIMBREL Halvesta Pro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Nimbrel"));
    // The login window and the splash carry the application's icon too (the launcher sets it
    // again for the main window).
    if (QApplication::windowIcon().isNull()) {
      const QString icon_path = get_assets_path() + QStringLiteral("/app_icon.ico");
      if (QFileInfo::exists(icon_path)) QApplication::setWindowIcon(QIcon(icon_path));
    }
    // SIGTERM and Ctrl-C from here on are read as requests (not the default kill), so a
    // request while the login window is open ends the run as a cancelled login does.
    watch_termination_requests();

    QString auto_login_failure;
    if (auto client = do_auto_login(splash, &auto_login_failure)) {
      show_on(splash, splash_text("splash_initializing", "Inicjalizacja aplikacji..."));
      return run_application(stylesheet, client, splash);
    }

    if (termination_requested()) {
      qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Login cancelled or failed";
      hide_splash();
      return 0;
    }
    UnifiedLoginWindow window(nullptr, QStringLiteral("halvesta"));
    // The player learns why they are asked to log in after all (the server's words escaped).
    if (!auto_login_failure.isEmpty())
      window.show_notice(get_tr(QStringLiteral("login_error_auto_login_failed"),
                                QStringLiteral("Automatyczne logowanie nie powiodło się: {error}"))
                             .replace(QStringLiteral("{error}"), logged_text(auto_login_failure, 300)));
    std::shared_ptr<WordPressClient> client;
    QPointer<QSplashScreen> transition;
    QObject::connect(&window, &UnifiedLoginWindow::login_successful, &window, [&](const QVariantMap&) {
      qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Login successful - showing transition splash";
      // The form (greyed while the login ran) goes first, so the splash is all that shows.
      window.hide();
      transition = show_splash();
      show_on(transition, splash_text("splash_initializing", "Inicjalizacja aplikacji..."));
      client = window.wordpress_client();
    });
    // Until the login window's loop returns; the application's start takes over after.
    std::optional<TerminationClose> termination_close(std::in_place, [&window] {
      qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Termination requested - closing the login window";
      window.reject();
    }, &window);
    window.show();
    if (splash) {
      splash->finish(&window);
      qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Initial splash screen hidden - login window ready";
    }
    const int answer = window.exec();
    termination_close.reset();
    if (answer == QDialog::Accepted && client) {
      qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Login accepted, launching main application...";
      return run_application(stylesheet, client, get_splash());
    }
    qCInfo(lc_launcher_login).noquote() << "[LAUNCHER] Login cancelled or failed";
    hide_splash();
    return 0;
  } catch (const std::exception& e) {
    qCCritical(lc_launcher_login).noquote() << "Fatal error in login:" << e.what();
    return 1;
  }
}

}  // namespace halv
