// SPDX-License-Identifier: MIT
// The status bar whose message is a label.
#include "panel/status_line.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOption>

namespace deckhand {

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("statusLine"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("lineStatus"));
    m_message->setAccessibleName(tr("Line status"));
    // A long message is cut at the bar's end rather than widening the window.
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_message->setMinimumWidth(0);
    // Permanent, so that showMessage leaves it shown; first, so that it sits
    // at the left end where the message always was.
    addPermanentWidget(m_message, 1);
    connect(this, &QStatusBar::messageChanged, this, &StatusLine::showText);
}

void StatusLine::showText(const QString& text) {
    m_message->setText(text);
    m_message->setToolTip(text);
    // A label's accessible name says what it is; its description carries
    // what it says, as for the time code's source.
    m_message->setAccessibleDescription(text);
}

void StatusLine::showPollPeriod(const QString& text) {
    if (m_pollPeriod == nullptr) {
        if (text.isEmpty()) return;
        m_pollPeriod = new QLabel(this);
        m_pollPeriod->setObjectName(QStringLiteral("pollPeriod"));
        m_pollPeriod->setAccessibleName(tr("Poll period"));
        addPermanentWidget(m_pollPeriod);
    }
    m_pollPeriod->setText(text);
    m_pollPeriod->setAccessibleDescription(text);
    m_pollPeriod->setVisible(!text.isEmpty());
}

void StatusLine::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
}

} // namespace deckhand
