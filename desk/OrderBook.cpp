// The order book: the broker's order list polled once a second, and the funds.
#include <QLabel>

#include "desk/Arithmetic.h"
#include "desk/formFunctions.h"
#include "format/NumberText.h"

namespace vexlo {

void functions::update_Orderbook() {}

void functions::update_BuySell_details(const OrderRecord& /*OrderDetails*/) {}

void functions::update_Orderbook_table(const Json& /*orderbook*/) {
    // Drawn by the order-book area, which lands separately.
}

void functions::update_Funds() {
    guarded("update_Funds", " ", [&] {
        if (!broker)
            throw std::runtime_error("not signed in");
        const Json balance = broker->get_balance();
        const Json& net = balance.at(0).at("net");
        const double amount = net.is_string()
                                  ? format::Decimal::parse(net.get<std::string>()).toDouble()
                                  : net.get<double>();
        auto* label = widget<QLabel>("lblMarginAvailable");
        label->setText(QString::fromStdString(indianMoney(amount)));
        if (amount > 0)
            label->setStyleSheet("color: green");
        else if (amount < 0)
            label->setStyleSheet("color: red");
    });
}

}  // namespace vexlo
