#pragma once
// What Execute is about to send, with Send and Cancel.

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

namespace vexlo {

struct PreviewLeg {
    std::string side;  // "Sell" or "Buy"
    std::string strike, cepe;
    long long lots = 0, units = 0;
    double price = 0;     // the limit price, or the last price for a market order
    bool market = false;  // sent at market: the price is only what the grid shows
};

struct OrderPreview {
    std::vector<PreviewLeg> legs;
    double premiumIn = 0, premiumOut = 0;  // rupees received for sold legs, paid for bought ones
    std::optional<double> maxLoss;         // of the position after the order; none: unlimited
};

class OrderPreviewDialog : public QDialog {
    Q_OBJECT
  public:
    explicit OrderPreviewDialog(const OrderPreview& preview, QWidget* parent = nullptr);
};

}  // namespace vexlo
