#include "settings_dialog.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "form1.h"
#include "texts.h"

namespace {

// Longer values would make a line the reader refuses whole.
constexpr int kMaxValue = 160;

QString Utf8(const std::string &text) {
    return QString::fromUtf8(text.c_str());
}

QString PageTitle(const std::string &section) {
    static const std::pair<const char *, const char *> kTitles[] = {
        {"meter", N_("Meter")},     {"trigger", N_("Trigger")},       {"storage", N_("Storage")},
        {"report", N_("Report")},   {"assessment", N_("Assessment")}, {"mqtt", "MQTT"},
        {"metrics", N_("Metrics")}, {"recording", N_("Recording")},   {"desktop", N_("Desktop")}};
    for (auto [name, title] : kTitles)
        if (section == name)
            return Tx(title);
    return Utf8(section);
}

// The table's help in the catalogue's language: German where it has German.
const char *Help(const settings::Key &key) {
    return std::strcmp(messages::Tr("Settings"), "Settings") != 0 ? key.helpDe : key.helpEn;
}

std::vector<std::string> Items(const settings::Key &key) {
    std::vector<std::string> items;
    if (key.type == settings::Type::Flag)
        return {"true", "false"};
    std::string choices = key.choices;
    size_t from = 0;
    for (size_t bar; (bar = choices.find('|', from)) != std::string::npos; from = bar + 1)
        items.push_back(choices.substr(from, bar - from));
    items.push_back(choices.substr(from));
    return items;
}

// The item the file's value means: "yes" is "true", "wa" is "WA".
std::string ItemOf(const settings::Key &key, const std::string &value) {
    if (key.type == settings::Type::Flag) {
        bool flag = false;
        return settings::FlagValue(value, flag) ? (flag ? "true" : "false") : value;
    }
    for (const std::string &item : Items(key))
        if (item == value || (key.anyCase && QString::fromStdString(item).compare(
                                                 Utf8(value), Qt::CaseInsensitive) == 0))
            return item;
    return value;
}

} // namespace

SettingsDialog::SettingsDialog(const std::string &path, QWidget *parent)
    : QDialog(parent), path_(path) {
    setObjectName("SettingsDialog");
    setWindowTitle(Tx("Settings"));
    std::ostringstream ignored; // the file's messages are the notice line's
    settings::Settings file = settings::Settings::Load(path, ignored);
    writable_ = !path.empty() && file.Unreadable().empty();

    pages_ = new QTabWidget;
    pages_->setObjectName("SettingsPages");
    QFormLayout *page = nullptr;
    std::string section;
    for (const settings::Key &key : settings::Keys()) {
        if (!page || key.section != section) {
            section = key.section;
            auto *widget = new QWidget;
            widget->setObjectName(Utf8(section));
            page = new QFormLayout(widget);
            pages_->addTab(widget, PageTitle(section));
        }
        const std::string name = section + "." + key.name;
        const std::string *value = file.Value(key.section, key.name);
        Row row{&key, nullptr, new QLabel, value ? *value : "", value != nullptr};
        const bool listed = key.type == settings::Type::Flag || key.type == settings::Type::Choice;
        if (listed) {
            auto *combo = new QComboBox;
            std::vector<std::string> items = Items(key);
            const std::string current = value ? ItemOf(key, *value) : key.fallback;
            if (std::find(items.begin(), items.end(), current) == items.end())
                items.insert(items.begin(), current); // the file's, refused
            for (const std::string &item : items)
                combo->addItem(Utf8(item));
            combo->setCurrentText(Utf8(current));
            row.shown = current;
            connect(combo, &QComboBox::currentTextChanged, this, &SettingsDialog::Check);
            row.editor = combo;
        } else {
            auto *edit = new QLineEdit(Utf8(row.shown));
            edit->setMaxLength(kMaxValue);
            if (*key.fallback)
                edit->setPlaceholderText(Utf8(key.fallback));
            connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::Check);
            row.editor = edit;
        }
        row.editor->setObjectName(Utf8(name));
        row.why->setObjectName(Utf8(name + ".why"));
        QPalette red = row.why->palette();
        red.setColor(QPalette::WindowText, Qt::darkRed);
        row.why->setPalette(red);
        row.why->hide();
        QString help = QString::fromUtf8(Help(key));
        if (key.takes == settings::Takes::Restart)
            help += Tx(" (after a restart)");
        auto *helpLabel = new QLabel(help);
        helpLabel->setObjectName(Utf8(name + ".help"));
        helpLabel->setWordWrap(true);
        auto *cell = new QVBoxLayout;
        cell->addWidget(row.editor);
        cell->addWidget(helpLabel);
        cell->addWidget(row.why);
        page->addRow(Utf8(key.name), cell);
        rows_.push_back(row);
    }

    restart_ = new QLabel;
    restart_->setObjectName("SettingsRestart");
    restart_->setWordWrap(true);
    error_ = new QLabel;
    error_->setObjectName("SettingsError");
    error_->setWordWrap(true);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Qt::darkRed);
    error_->setPalette(red);
    if (!writable_)
        error_->setText(path.empty()
                            ? Tx("No settings file: neither XDG_CONFIG_HOME nor HOME is set")
                            : Utf8(messages::Format(_("%s cannot be read (%s); nothing is written"),
                                                    path.c_str(), file.Unreadable().c_str())));
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons_->button(QDialogButtonBox::Ok)->setObjectName("SettingsOk");
    buttons_->button(QDialogButtonBox::Cancel)->setText(Tx("Cancel"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Utf8(path)));
    layout->addWidget(pages_);
    layout->addWidget(restart_);
    layout->addWidget(error_);
    layout->addWidget(buttons_);
    Check();
}

// As the reader will see it: blanks around a value are not part of it.
std::string SettingsDialog::Text(const Row &row) const {
    if (auto *combo = qobject_cast<QComboBox *>(row.editor))
        return combo->currentText().toStdString();
    return static_cast<QLineEdit *>(row.editor)->text().trimmed().toStdString();
}

std::string SettingsDialog::Refused(const Row &row) const {
    // Empty: the default, or none.
    const std::string text = Text(row);
    if (text.empty())
        return "";
    // The reader would take the rest of the line for a comment.
    for (const char *comment : {" ;", "\t;", " #", "\t#"})
        if (text.find(comment) != std::string::npos)
            return _("a blank before ; or # starts a comment");
    return settings::Refusal(*row.key, text);
}

// Each refused value marked with its reason; OK only when none is.
void SettingsDialog::Check() {
    bool fits = true;
    QStringList later;
    for (Row &row : rows_) {
        const std::string why = Refused(row);
        row.why->setText(Utf8(why));
        row.why->setVisible(!why.empty());
        row.editor->setStyleSheet(why.empty() ? "" : "background: #fdd");
        fits = fits && why.empty();
        if (Text(row) != row.shown && row.key->takes == settings::Takes::Restart)
            later << Utf8(std::string("[") + row.key->section + "] " + row.key->name);
    }
    for (int i = 0; i < pages_->count(); ++i) {
        bool pageFits = true;
        for (const Row &row : rows_)
            if (pages_->widget(i)->objectName() == Utf8(row.key->section))
                pageFits = pageFits && row.why->text().isEmpty();
        pages_->tabBar()->setTabTextColor(i, pageFits ? QColor() : QColor(Qt::darkRed));
    }
    restart_->setText(later.isEmpty() ? ""
                                      : Tx("Takes effect after a restart: ") + later.join(", "));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(fits && writable_);
}

void SettingsDialog::accept() {
    std::vector<settings::Change> changes;
    for (const Row &row : rows_) {
        std::string text = Text(row);
        if (text == row.shown)
            continue;
        // Emptied: a key without a default leaves the file; one with its
        // default is written as the default.
        const bool remove =
            text.empty() && !*row.key->fallback && row.key->type != settings::Type::Text;
        if (text.empty() && *row.key->fallback)
            text = row.key->fallback;
        changes.push_back({row.key->section, row.key->name, text, remove});
    }
    std::string error;
    if (!changes.empty() && !settings::Store(path_, changes, error)) {
        error_->setText(Utf8(error));
        return;
    }
    written_ = std::move(changes);
    QDialog::accept();
}

void OfferSettings(Form1 &form, const std::string &path, SettingsApplied applied) {
    auto *open = new QAction(Tx("Settings"), &form);
    open->setObjectName("ShowSettings");
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    form.addAction(open);
    form.setContextMenuPolicy(Qt::ActionsContextMenu);
    QObject::connect(open, &QAction::triggered, &form, [&form, path, applied] {
        if (form.findChild<SettingsDialog *>("SettingsDialog"))
            return; // one at a time
        auto *dialog = new SettingsDialog(path, &form);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Gone once closed, though deleted only later: the next may open.
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [dialog] { dialog->setObjectName(QString()); });
        QObject::connect(dialog, &QDialog::accepted, &form, [&form, dialog, path, applied] {
            const auto &written = dialog->Written();
            std::ostringstream said;
            settings::Settings file = settings::Settings::Load(path, said);
            for (const settings::Key &key : settings::Keys())
                file.Text(key.section, key.name); // every refusal said now
            auto changed = [&](const char *section, const char *key) {
                for (const settings::Change &change : written)
                    if (change.section == section && change.key == key)
                        return true;
                return false;
            };
            // Only what was changed: a scroll bar moved by hand stays put.
            if (changed("trigger", "threshold"))
                form.SetThreshold(file.Integer("trigger", "threshold"));
            if (changed("assessment", "venue_correction"))
                form.SetLevelLightCorrection(file.Number("assessment", "venue_correction"));
            file.ReportUnknownKeys();
            if (applied)
                applied(written, file, said.str());
        });
        dialog->open();
    });
}

void ShowSettingsMessages(Form1 &form, const std::string &messages) {
    const auto count = std::count(messages.begin(), messages.end(), '\n');
    std::string detail = messages;
    while (!detail.empty() && detail.back() == '\n')
        detail.pop_back();
    const auto n = static_cast<unsigned long>(count);
    form.SetNotice(
        Form1::Notice::Settings,
        n == 0 ? ""
               : messages::Format(messages::TrN("Settings: %lu note", "Settings: %lu notes", n), n),
        detail);
}
