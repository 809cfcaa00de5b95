#include "mark_dialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "texts.h"

namespace {

QLineEdit *Field(const char *name, size_t limit) {
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMaxLength(int(limit));
    return edit;
}

std::string Text(const QString &text) {
    return text.trimmed().toStdString();
}

} // namespace

MarkDialog::MarkDialog(int64_t t, QWidget *parent) : QDialog(parent), t_(t) {
    setObjectName("MarkDialog");
    setWindowTitle(Tx("Mark"));
    kind_ = new QComboBox;
    kind_->setObjectName("MarkKind");
    kind_->setEditable(true);
    kind_->addItem("");
    for (const char *kind : kMarkKinds)
        kind_->addItem(QString::fromUtf8(kind));
    kind_->lineEdit()->setMaxLength(int(mark_limit::kKind));
    room_ = Field("MarkRoom", mark_limit::kRoom);
    effect_ = Field("MarkEffect", mark_limit::kEffect);
    witness_ = Field("MarkWitness", mark_limit::kWitness);
    text_ = new QPlainTextEdit;
    text_->setObjectName("MarkText");
    text_->setTabChangesFocus(true);

    auto *form = new QFormLayout(this);
    form->addRow(Tx("Time"),
                 new QLabel(QDateTime::fromMSecsSinceEpoch(t).toString("dd.MM.yyyy HH:mm:ss")));
    form->addRow(Tx("Kind"), kind_);
    form->addRow(Tx("Room"), room_);
    form->addRow(Tx("Effect"), effect_);
    form->addRow(Tx("Witness"), witness_);
    form->addRow(Tx("Text"), text_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setText(Tx("Save"));
    buttons->button(QDialogButtonBox::Save)->setObjectName("MarkSave");
    buttons->button(QDialogButtonBox::Cancel)->setText(Tx("Cancel"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

Mark MarkDialog::Result() const {
    Mark mark;
    mark.t = t_;
    mark.kind = Text(kind_->currentText());
    mark.room = Text(room_->text());
    mark.effect = Text(effect_->text());
    mark.witness = Text(witness_->text());
    mark.text = Text(text_->toPlainText().left(int(mark_limit::kText)));
    std::string ignored;
    CleanMark(mark, ignored);
    return mark;
}
