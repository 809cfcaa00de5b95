#include "desktop.h"

#include <cstdio>

#include <QInputDialog>

#include "assembly.h"
#include "commands.h"
#include "form1.h"
#include "notifier.h"
#include "schema.h"
#include "texts.h"
#include "tray.h"

Desktop::Desktop(Form1 &form, Assembly &parts, const DesktopSettings &wanted,
                 const std::string &directory)
    : form_(form), database_(directory + "/" + store::kDatabaseName) {
    const QString meter = parts.UsesMicrophone() ? Tx("Microphone") : QString();
    if (parts.UsesMicrophone())
        form.SetToolTipHead(_("Meter: microphone"));
    if (wanted.tray) {
        tray_ = std::make_unique<TrayIcon>(form, meter);
        QObject::connect(tray_.get(), &TrayIcon::MarkWanted, &form, [this] { Mark(); });
    }
    if (wanted.notifications) {
        notifier_ = std::make_unique<DesktopNotifier>(true);
        NotifyNotices(form, *notifier_);
    }
    journal_ = std::make_unique<DesktopJournal>(
        form, tray_.get(), notifier_.get(),
        [&parts](const std::string &spec) { return parts.WhyPortFailed(spec); });
    parts.Tell(*journal_);
}

Desktop::~Desktop() = default;

void Desktop::WatchVenueLimit(const LevelHistory &history, double correction) {
    journal_->WatchVenueLimit(history, correction);
}

// The moment is the click's, not the end of typing.
void Desktop::Mark() {
    const int64_t t = SystemClock().NowMs();
    bool ok = false;
    const QString text = QInputDialog::getText(&form_, Tx("Mark"), Tx("Note for this moment:"),
                                               QLineEdit::Normal, Tx("Mark"), &ok);
    if (!ok || text.trimmed().isEmpty())
        return;
    std::string error;
    if (!KeepNote(database_, t, text.toStdString(), error))
        std::fprintf(stderr, _("schallwarte: the note was not kept in %s: %s\n"), database_.c_str(),
                     error.c_str());
}
