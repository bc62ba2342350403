/*
 * Switches the texts of an existing widget tree to the current language without stored keys: the
 * text on screen is itself handed to the language manager, and a differing answer replaces it.
 * retranslate_texts visits root and its descendants and picks the text properties by widget type,
 * while renew does the lookup for each text.
 */
#include "ui/retranslate_texts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>

#include "app/translations.h"

namespace halv {

namespace {

// Calls `set` only when the text changes, so nothing is laid out again for the same text.
template <class Get, class Set>
void renew(const LanguageManager& languages, Get get, Set set) {
  const QString text = get();
  // Blank texts are not looked up, so an empty tooltip or title stays as it is.
  if (text.trimmed().isEmpty()) return;
  const QString renewed = languages.in_current_language(text);
  if (renewed != text) set(renewed);
}

}  // namespace

void retranslate_texts(QWidget* root) {
  const LanguageManager& languages = get_language_manager();
  QList<QWidget*> all = root->findChildren<QWidget*>();
  // findChildren leaves root out, so it is added by hand to have its own tooltip and text renewed.
  all.prepend(root);
  for (QWidget* w : all) {
    renew(languages, [w] { return w->toolTip(); }, [w](const QString& t) { w->setToolTip(t); });
    // Only labels set explicitly to RichText are passed over; one left on AutoText is renewed even
    // if its text holds markup.
    if (auto* l = qobject_cast<QLabel*>(w); l && l->textFormat() != Qt::RichText)
      renew(languages, [l] { return l->text(); }, [l](const QString& t) { l->setText(t); });
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      renew(languages, [b] { return b->text(); }, [b](const QString& t) { b->setText(t); });
    if (auto* g = qobject_cast<QGroupBox*>(w))
      renew(languages, [g] { return g->title(); }, [g](const QString& t) { g->setTitle(t); });
    if (auto* e = qobject_cast<QLineEdit*>(w))
      renew(languages, [e] { return e->placeholderText(); }, [e](const QString& t) { e->setPlaceholderText(t); });
    if (auto* e = qobject_cast<QTextEdit*>(w))
      renew(languages, [e] { return e->placeholderText(); }, [e](const QString& t) { e->setPlaceholderText(t); });
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i)
        renew(languages, [c, i] { return c->itemText(i); }, [c, i](const QString& t) { c->setItemText(i, t); });
    if (auto* table = qobject_cast<QTableWidget*>(w)) {
      auto each = [&](QTableWidgetItem* item) {
        // Header positions and cells that were never given an item are null.
        if (item) renew(languages, [item] { return item->text(); }, [item](const QString& t) { item->setText(t); });
      };
      for (int c = 0; c < table->columnCount(); ++c) each(table->horizontalHeaderItem(c));
      for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c) each(table->item(r, c));
    }
    // Tab captions belong to the tab widget itself; the widgets on its pages are descendants and
    // get their own turn in the outer loop.
    if (auto* tabs = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < tabs->count(); ++i) {
        renew(languages, [tabs, i] { return tabs->tabText(i); }, [tabs, i](const QString& t) { tabs->setTabText(i, t); });
        renew(languages, [tabs, i] { return tabs->tabToolTip(i); },
              [tabs, i](const QString& t) { tabs->setTabToolTip(i, t); });
      }
  }
}

}  // namespace halv
