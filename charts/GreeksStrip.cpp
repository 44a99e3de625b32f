/*
 * Formats the Greeks of each line into a small text card and paints the cards side by side in one
 * widget inside a scroll area. display() builds the cards and passes them to GreeksCards::set,
 * which measures them and schedules the paint. After that display() fits the inner widget and the
 * strip's height to the new size hint, so the order of these steps matters. The cards are kept in
 * GreeksCards alone, and texts() reads them back from there.
 */
#include "charts/GreeksStrip.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <algorithm>

namespace vexlo::charts {

QString greeksText(const GreeksLine& line) {
    const auto& g = line.greeks;
    // Gamma gets four decimals because it is so much smaller than the others: 0.0110 would shrink
    // to 0.01 with two.
    QString text = QStringLiteral("Δ %1  Γ %2  Θ %3/day  V %4")
                       .arg(g.delta, 0, 'f', 2)
                       .arg(g.gamma, 0, 'f', 4)
                       .arg(g.theta, 0, 'f', 2)
                       .arg(g.vega, 0, 'f', 2);
    return text;
}

// Two short lines a card (the name bold, the Greeks under it), so that four legs and the net
// fit a laptop's width.
class GreeksCards : public QWidget {
  public:
    explicit GreeksCards(QWidget* parent) : QWidget(parent) {
        QFont small = font();
        small.setPointSizeF(8);
        setFont(small);
        bold_ = small;
        bold_.setBold(true);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    struct Card {
        QString leg;         // which card it is, without the figures
        QString name, body;  // its two lines
        // Outer width in pixels, padding included; set() fills it in, so callers leave it alone.
        int width = 0;
    };

    // Repaints what changed; asks for a new layout only when the cards need more room or fewer
    // of them are shown, so that a second's new figures cost a paint and nothing more.
    void set(std::vector<Card> cards) {
        const QFontMetrics plain(font()), heavy(bold_);
        // Compares the plain leg names, since the shown name also carries the volatility and
        // changes with it. When true, the counts are equal as well, which makes cards_[i] valid in
        // the loop below.
        const bool sameNames =
            cards.size() == cards_.size() &&
            std::equal(cards.begin(), cards.end(), cards_.begin(),
                       [](const Card& a, const Card& b) { return a.leg == b.leg; });
        for (std::size_t i = 0; i < cards.size(); ++i) {
            Card& card = cards[i];
            card.width =
                std::max(heavy.horizontalAdvance(card.name), plain.horizontalAdvance(card.body)) +
                2 * kPadding;
            // The same legs keep their cards' widths while the figures grow and shrink.
            if (sameNames)
                card.width = std::max(card.width, cards_[i].width);
        }
        // Each card adds a gap and the last gap is taken off again: widths 100 and 80 give 106 +
        // 86 - 6 = 186. With no cards the sum would be -6, hence the floor of 0.
        int width = 0;
        for (const Card& card : cards)
            width += card.width + kSpacing;
        const QSize wanted(std::max(width - kSpacing, 0),
                           plain.height() + heavy.height() + 2 * kPadding);
        // The old cards are given up here, after their widths have been carried over.
        cards_ = std::move(cards);
        if (wanted != size_) {
            size_ = wanted;
            updateGeometry();
        }
        update();
    }
    const std::vector<Card>& cards() const { return cards_; }
    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return size_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics plain(font()), heavy(bold_);
        int x = 0;
        for (const Card& card : cards_) {
            // One pixel less each way, because a one-pixel outline is drawn on the far side of the
            // rectangle's width and height.
            const QRect box(x, 0, card.width - 1, size_.height() - 1);
            painter.setPen(QColor(190, 190, 190));
            painter.drawRoundedRect(box, 3, 3);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(bold_);
            // drawText takes the baseline and not the top, so the font's ascent is added for each
            // line.
            painter.drawText(x + kPadding, kPadding + heavy.ascent(), card.name);
            painter.setFont(font());
            painter.drawText(x + kPadding, kPadding + heavy.height() + plain.ascent(), card.body);
            x += card.width + kSpacing;
        }
    }

  private:
    static constexpr int kPadding = 3;
    static constexpr int kSpacing = 6;
    QFont bold_;
    std::vector<Card> cards_;
    QSize size_;
};

GreeksStrip::GreeksStrip(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("stripGreeksS1"));
    // Scrolls sideways when the legs outgrow the width, never taller.
    setFrameShape(QFrame::NoFrame);
    // The scroll area leaves its widget's size alone in this mode, so display() has to resize it.
    setWidgetResizable(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cards_ = new GreeksCards(this);
    setWidget(cards_);
    // Needs cards_ in place; it gives the strip its placeholder card and first height.
    display({});
}

void GreeksStrip::display(const std::vector<GreeksLine>& lines) {
    std::vector<GreeksCards::Card> cards;
    // A placeholder card keeps the strip from collapsing to no height.
    if (lines.empty())
        cards.push_back({QString(), QStringLiteral("Greeks"), QStringLiteral("no open legs")});
    for (const GreeksLine& line : lines) {
        QString name = line.name;
        // The volatility is a fraction, so 0.1234 reads "IV 12.3%". The net has none and keeps its
        // bare name.
        if (!line.net)
            name += line.vol ? QStringLiteral("  IV %1%").arg(*line.vol * 100, 0, 'f', 1)
                             : QStringLiteral("  IV n/a");
        cards.push_back({line.name, name, greeksText(line)});
    }
    cards_->set(std::move(cards));
    // set() changes just the hint; the widget takes that size here.
    if (cards_->size() != cards_->sizeHint())
        cards_->resize(cards_->sizeHint());
    // The comparison counts as 0 or 1, so the scroll bar's height is added just when the cards are
    // wider than the strip: 34 for the cards and 12 for the bar make 46, otherwise 34.
    const int height = cards_->sizeHint().height() + horizontalScrollBar()->sizeHint().height() *
                                                         (cards_->sizeHint().width() > width());
    // Setting the same height again is skipped, which spares the window a layout on each refresh.
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

QStringList GreeksStrip::texts() const {
    QStringList out;
    for (const auto& card : cards_->cards())
        out << card.name + QStringLiteral("  ") + card.body;
    return out;
}

}  // namespace vexlo::charts
