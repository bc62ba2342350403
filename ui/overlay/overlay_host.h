#pragma once
// What an overlay widget asks of the window that hosts it. The overlay window implements it;
// a widget hosted elsewhere (the chat window) finds no host and skips these services.
class QWidget;
class QString;

namespace halv::overlay {

class OverlayHost {
 public:
  virtual ~OverlayHost() = default;
  virtual void clear_guidelines() = 0;
  virtual void ensure_widget_within_game_rect(QWidget* widget) = 0;
};

// Widgets and controls that follow the overlay's text colour mode.
class ColorModeAware {
 public:
  virtual ~ColorModeAware() = default;
  virtual void set_text_color_mode(const QString& mode) = 0;
};

// The assistant panel's actions, offered to the registry's action trigger.
class AssistantActions {
 public:
  virtual ~AssistantActions() = default;
  virtual void trigger_thanks_action() = 0;
  virtual void trigger_dont_show_action() = 0;
  virtual void trigger_history_action() = 0;
};

}  // namespace halv::overlay
