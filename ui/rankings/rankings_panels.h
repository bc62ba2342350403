#pragma once
// The administrator's "Profil & Rankingi" views: the driver's profile card and the community
// ranking of a period with the driver's own position. Both only show what they are given and
// ask for data by signal.
#include <optional>

#include <QVariantMap>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace halv {

class ProfilePanel : public QWidget {
  Q_OBJECT

 public:
  explicit ProfilePanel(QWidget* parent = nullptr);
  void update_profile(const QVariantMap& profile);
  // The texts again, in the current language.
  void retranslate();

  QLabel* name_value = nullptr;
  QLabel* id_value = nullptr;
  QLabel* email_value = nullptr;
  QPushButton* refresh_button = nullptr;

 signals:
  void refresh_requested();
};

class RankingsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit RankingsPanel(QWidget* parent = nullptr);
  void update_rankings(const QVariantMap& rankings, std::optional<qint64> my_rank = std::nullopt);
  const QString& current_period() const { return period_; }
  // The texts again, in the current language; the rows and the own rank stay.
  void retranslate();

  QComboBox* period_combo = nullptr;
  QLabel* my_rank_value = nullptr;
  QTableWidget* table = nullptr;
  QPushButton* refresh_button = nullptr;

 signals:
  void refresh_requested(const QString& period);
  void period_changed(const QString& period);

 private:
  QString period_ = QStringLiteral("monthly");
};

}  // namespace halv
