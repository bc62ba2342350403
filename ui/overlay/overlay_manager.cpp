#include "ui/overlay/overlay_manager.h"

#include <algorithm>
#include <utility>

#include <QBitmap>
#include <QChildEvent>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QWindow>

#include "app/logging.h"
#include "app/translations.h"
#include "app/translucent_window.h"
#include "platform/desktop.h"
#include "ui/overlay/base_widget.h"
#include "ui/overlay/overlay_log.h"

namespace halv::overlay {

// Telemetry is taken at most once in this many milliseconds; the newest of a burst waits. The
// window ended with a coarse timer before, which Qt fires up to 5 % early: one that comes that
// little before its end is taken at once, as it could be then, rather than after a wake-up of
// a millisecond or two.
constexpr qint64 kTelemetryThrottleMs = 100;
constexpr qint64 kTelemetryThrottleSlackMs = kTelemetryThrottleMs / 20;

OverlayManager::OverlayManager(QWidget* parent_window_in)
    : QWidget(nullptr), parent_window(parent_window_in) {
  // Input-transparent from the start: the window covers the whole desktop, so outside edit
  // mode it must never swallow a click meant for the game or another program.
  // Past the window manager (override-redirect on X11): no manager frames, titles, places or
  // focuses it, whatever it makes of the other hints; each show maps it exactly where it is set.
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowTransparentForInput |
                 Qt::BypassWindowManagerHint);
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);

  if (!qEnvironmentVariable("NIMBREL_DEBUG").isEmpty()) {
    set_log_level(LogLevel::debug);
    QLoggingCategory::setFilterRules(QStringLiteral("ui.overlay.debug=true"));
  }

  settings = new QSettings(kOrg, kTrackerApp, this);
  {
    QSettings pro(kOrg, kHalvestaProApp);
    custom_cursor_enabled_ = read_stored_flag(pro.value("overlay/custom_cursor_enabled", false));
  }
  snap_enabled = read_stored_flag(settings->value("overlay/snap_enabled", true));
  BaseOverlayWidget::SNAP_ENABLED = snap_enabled;

  geometry_manager = new OverlayGeometryManager(this, settings, this);
  widgets_manager = new OverlayWidgetsManager(this, settings, this);
  settings_manager = new OverlaySettingsManager(this, settings, this);
  animation_manager = new OverlayAnimationManager(this, settings, this);
  monitor_manager = new OverlayMonitorManager(this, geometry_manager, this);
  visibility_manager = new OverlayVisibilityManager(this, animation_manager, monitor_manager, settings, this);
  position_manager = new OverlayPositionManager(this, this);
  persistence_manager = std::make_unique<OverlayPersistenceManager>(widgets_manager, settings);
  edit_manager = new OverlayEditManager(this, this);
  preset_manager = new LayoutPresetManager(this);
  preset_manager->load_from_settings(settings);

  connect(settings_manager, &OverlaySettingsManager::edit_mode_changed, edit_manager, &OverlayEditManager::set_edit_mode);
  connect(settings_manager, &OverlaySettingsManager::opacity_changed, animation_manager,
          &OverlayAnimationManager::update_opacity);
  connect(settings_manager, &OverlaySettingsManager::background_changed, this, [this](bool on) {
    widgets_manager->apply_to_all_widgets("set_background_enabled", [on](BaseOverlayWidget* w) {
      w->set_background_enabled(on);
      return true;
    });
  });
  connect(settings_manager, &OverlaySettingsManager::text_color_mode_changed, this, [this](const QString& mode) {
    widgets_manager->apply_to_all_widgets("set_text_color_mode", [&mode](BaseOverlayWidget* w) {
      w->set_text_color_mode(mode);
      return true;
    });
  });
  connect(&get_language_manager(), &LanguageManager::language_changed, this, &OverlayManager::_on_language_changed);

  settings_manager->load_settings();
  geometry_manager->setup_geometry();

  edit_overlay = new EditModeOverlay(this);
  edit_overlay->hide();
  custom_cursor = new CustomCursorWidget(this);
  custom_cursor->hide();

  setWindowOpacity(animation_manager->get_opacity());
  window_rect_timer.setInterval(1000);
  connect(&window_rect_timer, &QTimer::timeout, this, &OverlayManager::poll_game_window);
  connect(visibility_manager, &OverlayVisibilityManager::wants_telemetry_changed, this,
          &OverlayManager::set_game_window_search);
  set_game_window_search(visibility_manager->wants_telemetry());

  // The widgets redraw only while the window is shown (started and stopped by the show and
  // hide events): a switched-off overlay costs no refresh.
  update_timer.setInterval(1000);
  connect(&update_timer, &QTimer::timeout, this, &OverlayManager::refresh_widgets);
  compositor_timer_.setInterval(1000);
  connect(&compositor_timer_, &QTimer::timeout, this, &OverlayManager::check_compositor);
  _telemetry_throttle_timer.setSingleShot(true);
  _telemetry_throttle_timer.setInterval(kTelemetryThrottleMs);
  connect(&_telemetry_throttle_timer, &QTimer::timeout, this, &OverlayManager::on_throttle_timeout);

  qCInfo(lc_overlay).noquote() << "[OVERLAY] Auto-hide: " +
                                      QString(visibility_manager->is_auto_hide_enabled() ? "ENABLED" : "DISABLED");
}

OverlayManager::~OverlayManager() {
  // Widgets are children and go with the window; the registry only holds guarded pointers.
  persistence_manager.reset();
  // The base class still hides the window; this part of it is gone by then.
  disconnect(visibility_manager, nullptr, this, nullptr);
}

// ---- input transparency ----------------------------------------------------------------------

void OverlayManager::set_input_transparent(bool on) {
  setAttribute(Qt::WA_TransparentForMouseEvents, on);
  // Change the native window's input shape in place; re-setting the widget's flags would hide
  // and re-create the window.
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowTransparentForInput, on);
  overrideWindowFlags(flags);
  if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowTransparentForInput, on);
  if (!on) apply_input_shape();
}

bool OverlayManager::is_input_transparent() const { return windowFlags().testFlag(Qt::WindowTransparentForInput); }

QRegion OverlayManager::edit_input_region() const {
  // The widgets with their edit frames, handles and pin boxes, which all lie inside them.
  QRegion region;
  for (const QString& id : widgets().keys())
    if (BaseOverlayWidget* w = widgets().value(id); w && w->isVisibleTo(this)) region += w->geometry();
  return region;
}

void OverlayManager::schedule_shapes() {
  // The input and visible shapes, once per pass of the event loop, however many widgets moved in it.
  if (input_shape_scheduled_) return;
  input_shape_scheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        input_shape_scheduled_ = false;
        apply_input_shape();
        apply_visible_shape();
      },
      Qt::QueuedConnection);
}

void OverlayManager::apply_input_shape() {
  // The window spans the whole desktop: in edit mode it must take the mouse over its widgets
  // only, so the main window, the game and the rest of the desktop stay usable beside them.
  // (Windows lets clicks through a layered window's transparent pixels; X11 needs the shape.)
  if (is_input_transparent() || !testAttribute(Qt::WA_WState_Created)) return;
  QWindow* win = windowHandle();
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!win || !x11) return;
  const qreal dpr = win->devicePixelRatio();
  std::vector<platform::ScreenRect> rects;
  for (const QRect& r : edit_input_region()) {
    const QRect p = QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect();
    rects.push_back({p.x(), p.y(), p.width(), p.height()});
  }
  if (!platform::set_window_input_region(x11->connection(), winId(), rects))
    qCWarning(lc_overlay) << "[OVERLAY] The window system cannot limit the overlay's input to its widgets";
}

namespace {

// The pixels of `widget` (its children included) that its painting covers at least half, in
// the widget's native pixels.
QRegion painted_region(QWidget* widget) {
  QImage image = widget->grab().toImage();
  image.setDevicePixelRatio(1.0);
  return QRegion(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
}

}  // namespace

QRegion OverlayManager::visible_region() {
  if (windowOpacity() <= 0.0) return {};
  const qreal dpr = windowHandle() ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
  const auto native = [dpr](const QRect& r) {
    return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr).toAlignedRect();
  };
  QRegion region;
  for (const QString& id : widgets().keys()) {
    BaseOverlayWidget* w = widgets().value(id);
    if (!w || !w->isVisibleTo(this)) continue;
    auto it = painted_.find(w);
    if (it == painted_.end() || repainted_.contains(w)) {
      // Rendering paints the widget again; that paint is not a change.
      taking_painted_ = true;
      it = painted_.insert(w, painted_region(w));
      taking_painted_ = false;
    }
    region += it->translated(native(w->geometry()).topLeft());
  }
  repainted_.clear();
  if (custom_cursor && custom_cursor->isVisibleTo(this)) region += native(custom_cursor->geometry());
  return region;
}

void OverlayManager::check_compositor() {
  if (!testAttribute(Qt::WA_WState_Created)) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return;
  const std::optional<bool> now = platform::is_compositing(x11->connection(), winId());
  if (now == compositing_ && compositor_checked_) return;
  compositor_checked_ = true;
  compositing_ = now;
  painted_.clear();  // not followed while a compositor ran
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OVERLAY] Compositor: %1")
                                      .arg(!now ? QStringLiteral("unknown") : *now ? QStringLiteral("running")
                                                                                    : QStringLiteral("none"));
  apply_visible_shape();
}

void OverlayManager::apply_visible_shape() {
  if (!testAttribute(Qt::WA_WState_Created)) return;
  QWindow* win = windowHandle();
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!win || !x11) return;
  // A compositor blends the transparent pixels itself; when it cannot be told whether one
  // runs, the window is cut down all the same, so the desktop stays visible either way.
  if (compositing_.value_or(false)) {
    if (visible_shape_set_ && platform::set_window_visible_region(x11->connection(), winId(), nullptr))
      visible_shape_set_ = false;
    return;
  }
  std::vector<platform::ScreenRect> rects;
  for (const QRect& r : visible_region()) rects.push_back({r.x(), r.y(), r.width(), r.height()});
  if (platform::set_window_visible_region(x11->connection(), winId(), &rects)) {
    visible_shape_set_ = true;
  } else {
    qCWarning(lc_overlay) << "[OVERLAY] The window system cannot cut the overlay down to its widgets";
  }
}

void OverlayManager::setVisible(bool visible) {
  if (visible && closing_) {
    qCDebug(lc_overlay) << "[OVERLAY] Not shown again: the overlay is closing";
    return;
  }
  // Every show covers the monitors as they are now: one may have come or gone while it was off.
  if (visible && !isVisible()) geometry_manager->setup_geometry();
  QWidget::setVisible(visible);
}

void OverlayManager::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // Widgets moving, resizing, showing or hiding change where the window takes the mouse.
  if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
  if (event->removed()) {
    painted_.remove(event->child());
    repainted_.remove(event->child());
    schedule_shapes();
  }
}

// ---- telemetry ---------------------------------------------------------------------------------

void OverlayManager::update_telemetry(const QVariantMap& telemetry) {
  // What the overlay is done with goes here, on the thread that made it (see retire).
  std::vector<QVariantMap> done;
  {
    std::lock_guard<std::mutex> lock(retired_mutex_);
    done.swap(retired_);
  }
  // The map is a value: the copy taken here is the overlay's own, nested maps included, so
  // nothing the caller later does to its snapshot reaches the overlay.
  const QVariantMap copy = telemetry;
  QMetaObject::invokeMethod(this, [this, copy] { receive_telemetry(copy); }, Qt::QueuedConnection);
}

void OverlayManager::retire(QVariantMap&& telemetry) {
  // The overlay's copy is often the last owner of the snapshot's tree, whose blocks the
  // sender's thread allocated: that thread frees them at its next hand-over, from its own
  // heap, instead of this one freeing a few hundred blocks of another thread's heap.
  if (telemetry.isEmpty()) return;
  std::lock_guard<std::mutex> lock(retired_mutex_);
  retired_.push_back(std::move(telemetry));
}

void OverlayManager::receive_telemetry(const QVariantMap& telemetry) {
  if (closing_) return;  // queued before the close: the program is ending
  if (telemetry.isEmpty()) {
    qCDebug(lc_overlay) << "[OVERLAY] Ignoring empty telemetry";
    return;
  }
  // The one taken at once opens a window of kTelemetryThrottleMs; one that comes inside it waits
  // for its end. The timer runs only for one that waits: with a snapshot every 100 ms it would
  // otherwise wake the window's thread for nothing at every other one.
  const bool window_open = _telemetry_throttle_timer.isActive() ||
                           (throttle_window_.isValid() &&
                            throttle_window_.elapsed() < kTelemetryThrottleMs - kTelemetryThrottleSlackMs);
  if (!window_open) {
    process_telemetry(telemetry);
    throttle_window_.start();
  } else {
    if (_pending_telemetry) retire(std::move(*_pending_telemetry));
    _pending_telemetry = telemetry;  // the newest wins; a replaced one is never processed
    if (!_telemetry_throttle_timer.isActive())
      _telemetry_throttle_timer.start(static_cast<int>(std::max<qint64>(0, kTelemetryThrottleMs - throttle_window_.elapsed())));
  }
}

void OverlayManager::on_throttle_timeout() {
  if (!_pending_telemetry) return;
  const QVariantMap t = std::move(*_pending_telemetry);
  _pending_telemetry.reset();
  process_telemetry(t);
}

void OverlayManager::process_telemetry(const QVariantMap& telemetry) {
  retire(std::exchange(telemetry_data_, telemetry));
  visibility_manager->update_visibility_from_telemetry(telemetry, edit_mode());
}

void OverlayManager::refresh_widgets() {
  if (telemetry_data_.isEmpty()) return;
  const QVariantMap data = telemetry_data_;
  widgets_manager->apply_to_all_widgets("update_data", [&data](BaseOverlayWidget* w) {
    w->update_data(data);
    return true;
  });
}

// ---- forwarders ----------------------------------------------------------------------------

void OverlayManager::set_user_visibility_preference(bool v) { visibility_manager->set_user_visibility_preference(v); }
void OverlayManager::_load_enabled_widgets() { persistence_manager->load_enabled_widgets(); }
void OverlayManager::_save_enabled_widgets() { persistence_manager->save_enabled_widgets(); }
void OverlayManager::_save_all_positions() { persistence_manager->save_all_positions(); }
void OverlayManager::ensure_widget_within_game_rect(QWidget* w) { position_manager->ensure_widget_within_game_rect(w); }
void OverlayManager::clear_guidelines() { edit_manager->clear_guidelines(); }

// ---- game window poll and hooks ------------------------------------------------------------

void OverlayManager::poll_game_window() {
  // One search a second serves the monitor manager and this poll alike.
  monitor_manager->update_game_window_rect();
  const GameWindowInfo info{monitor_manager->game_window_rect, monitor_manager->game_is_foreground,
                            monitor_manager->game_is_minimized};
  // Compared with this poll's own last result: the geometry manager's slower poll writes the
  // shared rectangle too, and must not swallow a move that this poll has yet to act on.
  const bool rect_changed = info.rect != last_polled_rect_;
  last_polled_rect_ = info.rect;
  const bool fg_changed = info.foreground != game_foreground_;
  const bool min_changed = info.minimised != game_minimised_;
  geometry_manager->game_window_rect = info.rect;
  game_foreground_ = info.foreground;
  game_minimised_ = info.minimised;
  if (rect_changed && info.rect) {
    geometry_manager->refresh_screen_mappings();
    keep_pinned_widgets_within_game_rect();
  }
  if (fg_changed)
    qCInfo(lc_overlay).noquote() << "[OVERLAY] 🎯 Game window foreground state changed: " +
                                        QString(info.foreground ? "True" : "False");
  if (min_changed)
    qCInfo(lc_overlay).noquote() << "[OVERLAY] 🎯 Game window iconic state changed: " +
                                        QString(info.minimised ? "True" : "False");
}

void OverlayManager::set_game_window_search(bool on) {
  // The monitor manager's own poll stays off: this window's poll brings its results.
  monitor_manager->poll_timer.stop();
  QTimer* timers[] = {&window_rect_timer, &geometry_manager->slow_poll_timer};
  if (!on) {
    for (QTimer* t : timers) t->stop();
    game_window_search_ = false;
    return;
  }
  if (game_window_search_) return;
  game_window_search_ = true;
  // Fresh results at once, as if the polls had never paused.
  geometry_manager->poll_game_window_slow();
  poll_game_window();
  for (QTimer* t : timers) t->start();
}

void OverlayManager::keep_pinned_widgets_within_game_rect() {
  for (const QString& id : widgets().keys())
    if (BaseOverlayWidget* w = widgets().value(id); w && w->pinned_to_game)
      position_manager->ensure_widget_within_game_rect(w);
}

void OverlayManager::on_admin_mode_changed(bool is_admin) {
  qCInfo(lc_overlay).noquote() << "[OVERLAY] Admin mode changed to: " + QString(is_admin ? "True" : "False");
  if (is_admin) {
    if (widgets_manager->get_widgets_by_type("alerts").isEmpty() &&
        widgets_manager->add_widget("alerts", "alerts_1"))
      emit widget_added("alerts_1");
  } else {
    for (BaseOverlayWidget* w : widgets_manager->get_widgets_by_type("alerts")) {
      const QString id = w->widget_id;
      widgets_manager->remove_widget(id);
      emit widget_removed(id);
    }
  }
}

void OverlayManager::_on_language_changed(const QString& lang) {
  qCInfo(lc_overlay).noquote() << "[OVERLAY] Language changed to " + lang + ", updating widgets...";
  widgets_manager->apply_to_all_widgets("retranslate", [](BaseOverlayWidget* w) {
    w->retranslate();
    return true;
  });
}

// ---- window events -------------------------------------------------------------------------

void OverlayManager::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (edit_overlay) edit_overlay->setGeometry(rect());
  // The native resize after a monitor change lands only when the window system reports it
  // (on X11 well after the clamp that followed it), and moves every child with the window:
  // pinned widgets are clamped again against the window as it now is.
  if (isVisible() && event->oldSize().isValid() && event->oldSize() != event->size())
    keep_pinned_widgets_within_game_rect();
}

void OverlayManager::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (isVisible() && event->oldPos() != event->pos()) keep_pinned_widgets_within_game_rect();
}

void OverlayManager::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The native window exists now; give it the input shape that matches the mode, and once
  // more when it is first exposed (below).
  set_input_transparent(!edit_mode());
  if (QWindow* w = windowHandle()) {
    w->removeEventFilter(this);
    w->installEventFilter(this);
    input_shape_pending_ = true;
    // Seen or transparent changes what is drawn of the window without a compositor.
    connect(w, &QWindow::opacityChanged, this, &OverlayManager::schedule_shapes, Qt::UniqueConnection);
  }
  renew_translucency_after_map(this);  // else xcompmgr darkens the whole desktop beneath it
  compositor_checked_ = false;
  check_compositor();
  compositor_timer_.start();
  update_timer.start();
  qCInfo(lc_overlay).noquote() << QStringLiteral("[OVERLAY] Shown - %1 widgets").arg(widgets().size());
  widgets_manager->apply_to_all_widgets("show", [](BaseOverlayWidget* w) {
    w->show();
    return true;
  });
  widgets_manager->apply_to_all_widgets("raise", [](BaseOverlayWidget* w) {
    w->raise();
    return true;
  });
  if (geometry_manager->is_native_override_manual() && !geometry_manager->native_overrides().isEmpty())
    QTimer::singleShot(100, this, [this] { geometry_manager->refresh_screen_mappings(); });
}

bool OverlayManager::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      if (qobject_cast<BaseOverlayWidget*>(watched)) schedule_shapes();
      break;
    case QEvent::Paint:
      // A widget paints whenever anything it shows changes (its transparent children are
      // painted over it): without a compositor the shape follows.
      if (auto* w = qobject_cast<BaseOverlayWidget*>(watched); w && !taking_painted_ && !compositing_.value_or(false)) {
        repainted_.insert(w);
        schedule_shapes();
      }
      break;
    default:
      break;
  }
  // A reparenting window manager (openbox and most others) copies a client's input shape to
  // its frame only when the shape changes after the window is managed; a shape set before the
  // map leaves the frame swallowing every click. So it is set again once the window is exposed.
  if (event->type() == QEvent::Expose && input_shape_pending_ && watched == windowHandle() &&
      windowHandle()->isExposed()) {
    input_shape_pending_ = false;
    if (is_input_transparent()) {
      windowHandle()->setFlag(Qt::WindowTransparentForInput, false);
      windowHandle()->setFlag(Qt::WindowTransparentForInput, true);
    } else {
      apply_input_shape();
    }
    apply_visible_shape();  // again, now that the window manager has the window
  }
  return QWidget::eventFilter(watched, event);
}

void OverlayManager::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  update_timer.stop();
  compositor_timer_.stop();
  qCInfo(lc_overlay) << "[OVERLAY] Hidden - saving positions";
  _save_all_positions();
}

void OverlayManager::closeEvent(QCloseEvent* event) {
  qCInfo(lc_overlay) << "[OVERLAY] Closing - stopping timers...";
  closing_ = true;
  update_timer.stop();
  window_rect_timer.stop();
  _telemetry_throttle_timer.stop();
  compositor_timer_.stop();
  _pending_telemetry.reset();
  widgets_manager->cleanup();
  _save_all_positions();
  qCInfo(lc_overlay) << "[OVERLAY] ✅ Cleanup completed";
  QWidget::closeEvent(event);
}

}  // namespace halv::overlay
