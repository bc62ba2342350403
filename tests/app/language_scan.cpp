/*
 * Walks a widget tree, collects the texts it shows as one string each, and picks out those in
 * which a regular expression finds a word of the wrong language. A caller brings a page to the
 * front with a Place from places(), passes the window to shown_texts(), and gives the result with
 * one of the two word lists to matching(). The strings tie the steps together: matching() relies
 * on the first ": " that shown_texts() puts between the origin and the text.
 */
#include "language_scan.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QWidget>

namespace app_testing {

// Every text the widget and its children show, each with where it was found.
QStringList shown_texts(QWidget* root) {
  QStringList out;
  // findChildren goes down through all levels but leaves out the root itself, which is added in
  // front.
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    // A window of its own that is not shown (a toast that went) is nothing the player reads.
    if (w->window() != root->window() && !w->window()->isVisible()) continue;
    const QString who = QString::fromLatin1(w->metaObject()->className()) +
                        (w->objectName().isEmpty() ? QString() : "#" + w->objectName());
    auto add = [&](const char* what, const QString& text) {
      if (!text.trimmed().isEmpty()) out << who + " " + what + ": " + text;
    };
    add("tool tip", w->toolTip());
    if (w->isWindow()) add("title", w->windowTitle());
    // The casts are separate tests, not a chain of alternatives, and each also accepts subclasses,
    // so a widget gives its tool tip as well as the texts of its kind.
    if (auto* l = qobject_cast<QLabel*>(w)) add("text", l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add("text", b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) add("title", g->title());
    if (auto* e = qobject_cast<QLineEdit*>(w)) add("placeholder", e->placeholderText());
    if (auto* e = qobject_cast<QTextEdit*>(w)) add("placeholder", e->placeholderText());
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) add("item", c->itemText(i));
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i) {
        add("tab", t->tabText(i));
        add("tab tip", t->tabToolTip(i));
      }
    if (auto* t = qobject_cast<QTableWidget*>(w)) {
      // Columns and cells without an item of their own give null and are passed over.
      for (int i = 0; i < t->columnCount(); ++i)
        if (t->horizontalHeaderItem(i)) add("header", t->horizontalHeaderItem(i)->text());
      for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c)
          if (t->item(r, c)) add("cell", t->item(r, c)->text());
    }
    if (auto* l = qobject_cast<QListWidget*>(w))
      for (int i = 0; i < l->count(); ++i) add("item", l->item(i)->text());
  }
  return out;
}

// Polish letters, and Polish words that are written without them.
const QRegularExpression& polish_words() {
  // Built on the first call and then shared. Case is ignored, so "paliwo" counts like "Paliwo".
  // The word boundaries matter all the more for that: without them "Cel" would be found in
  // "Cancel".
  static const QRegularExpression re(
      QString::fromUtf8(
          "[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]|\\b(Zlecenie|Zlecenia|Zleceniu|Paliwo|Trasa|Przerwa|Przerwy|Brak|Dystans|Zysk|ZAMKNIJ|"
          "Podstawowe|Finanse|Raport|Raporty|Logi|Mandat|Mandaty|Prom|Promy|Tankowanie|Profil|Rankingi|"
          "Miesięczny|Roczny|Masa|Czas|Pracy|Godzina|Dzisiaj|Jazda|Komentarz|Asystent|Ustawienia|Zapisz|Anuluj|"
          "Wczytaj|Usuń|Tryb|Administratora|Hasło|Folderu|Gry|Wykryj|Przeglądaj|Pokaż|Ukryj|Zamknij|"
          "Aktualizacja|Wersja|Tak|Nie|Dzień|Tydzień|Trasy|Miasto|Firma|Ładunek|Nagroda|Szczegóły|Wkrótce|Zdarzenia|"
          "Wskazówki|Sugestie|Oczekiwanie|Ostatnie|Zatrzymany|Uruchom|Zegar|Gra|Czekam|Opłaty|Opłata|drogowa|"
          "Podsumowanie|Kursu|Towar|Zarobek|Netto|Wynagrodzenie|Kierowcy|Kierowca|Dane|Okno|Plik|Pliku|Jest|Oraz|Dla|"
          "Przez|Przy|Jako|Teraz|Tylko|Twoje|Twoja|Konto|Motyw|Kontrola|Czasu|Pomoc|Wyniki|Historia|Statystyki|"
          "Resetuj|Oczekuje|Standardowe|Zlecenie|Mandat|Okolice|miasta|"
          "Aktywne|Anulowane|Koszty|Koszt|Suma|Razem|Godzin|Minut|Dni|Kurs|Dostawa|Nowy|Nowa|Nowe|Wybierz|Wybor|"
          "Zapisano|Znaleziono|Punkty|Pozycja|Nazwa|Lista|Listy|Stan|Postoju|Pauza|Przyczepa|Cel|Celu|Przyb|Dojazd)"
          "\\b"),
      QRegularExpression::CaseInsensitiveOption);
  Q_ASSERT(re.isValid());
  return re;
}

// English words that a Polish page must not show (Qt's buttons and the texts that were left).
const QRegularExpression& english_words() {
  // Case counts here, unlike in the Polish list; the one entry that takes both forms is "job",
  // with any ending, as in "Jobs".
  static const QRegularExpression re(QStringLiteral(
      "\\b(Cancel|Yes|Close|Apply|Open|Game Clock|Start Clock|Stop Clock|Stopped|Running|Coming Soon|"
      "Standard Layouts|Refresh|Details|Report|Fuel|Distance|Profit|Route|Loading|Error|Warning|Settings|Game Time|"
      "Damage|Wheels|Engine|Cabin|Chassis|Transmission|Driver|Points|Monthly|Yearly|Close|Browse|Clear|"
      // The game's and the records' words, and the dialogs' titles and filters.
      "delivered|cancelled|Speeding|Near|Fine|Ferry|Toll|Tollgate|Gas Station|Unknown|Event|No date|Export|Files|"
      "transparency|Market|Save|Jobs|[Jj]ob\\w*|Waiting|Reset|Theme|Unfinished|Breaks|Times|Cargo|Trailer|at|"
      "Mon|Tue|Wed|Thu|Fri|Sat|Sun|Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)\\b"));
  return re;
}

QStringList matching(const QStringList& texts, const QRegularExpression& re) {
  // An invalid expression matches nothing, and the empty result would look like a page without
  // foreign words, so it is reported as a failure here.
  EXPECT_TRUE(re.isValid()) << re.errorString().toStdString();
  QStringList out;
  // Just the part after the first ": " is searched, so class and object names cannot match:
  // "QLabel#Error text: Zysk: 5" is searched as "Zysk: 5". The entry is returned whole, with its
  // origin.
  for (const QString& t : texts)
    if (re.match(t.section(": ", 1)).hasMatch()) out << t;
  return out;
}

QList<Place> places(QTabWidget* tabs) {
  QList<Place> out;
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* page = tabs->widget(i);
    const QString name = QStringLiteral("tab%1").arg(i);
    // The closures hold plain pointers and copies of the indexes, so a Place may be used only
    // while the tab widget lives.
    out << Place{name, [tabs, i] { tabs->setCurrentIndex(i); }};
    for (QTabWidget* sub : page->findChildren<QTabWidget*>())
      for (int j = 0; j < sub->count(); ++j)
        out << Place{
            name + QStringLiteral("_%1_%2").arg(sub->objectName().isEmpty() ? "sub" : sub->objectName()).arg(j),
            [tabs, i, sub, j] {
              // The outer page first: a sub-tab chosen on a page that is not in front would not be
              // seen.
              tabs->setCurrentIndex(i);
              sub->setCurrentIndex(j);
            }};
  }
  return out;
}

}  // namespace app_testing
