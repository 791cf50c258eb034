#include "ui/MaskEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

TMaskEdit::TMaskEdit(const QString& qtMask, QWidget* parent) : QLineEdit(parent) {
    setInputMask(qtMask);
}

QString TMaskEdit::Text() const {
    // The places take letters and digits only, so a blank character shown is an empty place.
    QString text = displayText();
    const QChar blank = inputMask().isEmpty() ? QChar() : inputMask().back();
    text.replace(blank, QLatin1Char(' '));
    return text;
}

void TMaskEdit::SetText(const QString& text) {
    setText(text);
    m_focusText = Text();
}

void TMaskEdit::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason ||
        m_refusing)
        return;
    m_focusText = Text();
    selectAll();
}

void TMaskEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    // Another window coming up (an error box, a menu) does not leave the edit.
    if (e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason ||
        !isVisible() || m_refusing)
        return;
    if (changed() && !hasAcceptableInput()) {
        m_refusing = true;
        QApplication::beep();
        setFocus(Qt::OtherFocusReason);
        if (OnRefused)
            OnRefused(QString::fromLatin1(kRefusal));
        return;
    }
    if (OnExit)
        OnExit();
}

void TMaskEdit::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && changed()) {
        setText(m_focusText);
        selectAll();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}
