#include "charts/GreeksStrip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVariant>

namespace vexlo::charts {

QString greeksText(const GreeksLine& line) {
    const auto& g = line.greeks;
    QString text = QStringLiteral("Δ %1  Γ %2  Θ %3/day  V %4")
                       .arg(g.delta, 0, 'f', 2)
                       .arg(g.gamma, 0, 'f', 4)
                       .arg(g.theta, 0, 'f', 2)
                       .arg(g.vega, 0, 'f', 2);
    return text;
}

GreeksStrip::GreeksStrip(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("stripGreeksS1"));
    // Scrolls sideways when the legs outgrow the width, never taller.
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inner = new QWidget(this);
    setWidget(inner);
    row_ = new QHBoxLayout(inner);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(6);
    row_->addStretch(1);
    display({});
}

void GreeksStrip::display(const std::vector<GreeksLine>& lines) {
    std::vector<GreeksLine> shown = lines;
    if (shown.empty())
        shown.push_back({QStringLiteral("Greeks"), {}, std::nullopt, true});
    while (cards_.size() < shown.size()) {
        auto* card = new QLabel(widget());
        card->setTextFormat(Qt::RichText);
        card->setStyleSheet(QStringLiteral(
            "QLabel { border: 1px solid rgb(190, 190, 190); border-radius: 3px; padding: 0px 4px; "
            "font-size: 8pt; }"));
        row_->insertWidget(static_cast<int>(cards_.size()), card);
        cards_.push_back(card);
    }
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        QLabel* card = cards_[i];
        card->setVisible(i < shown.size());
        if (i >= shown.size())
            continue;
        const GreeksLine& line = shown[i];
        const QString body = lines.empty() ? QStringLiteral("no open legs") : greeksText(line);
        QString name = line.name;
        if (!line.net)
            name += line.vol ? QStringLiteral("  IV %1%").arg(*line.vol * 100, 0, 'f', 1)
                             : QStringLiteral("  IV n/a");
        // Two short lines a card, so that four legs and the net fit a laptop's width.
        card->setText(
            QStringLiteral("<b>%1</b><br>%2").arg(name.toHtmlEscaped(), body.toHtmlEscaped()));
        card->setProperty("plainText", name + QStringLiteral("  ") + body);
    }
    const int height = widget()->sizeHint().height() + horizontalScrollBar()->sizeHint().height() *
                                                           (widget()->sizeHint().width() > width());
    setFixedHeight(height);
}

QStringList GreeksStrip::texts() const {
    QStringList out;
    for (auto* card : cards_)
        if (!card->isHidden())
            out << card->property("plainText").toString();
    return out;
}

}  // namespace vexlo::charts
