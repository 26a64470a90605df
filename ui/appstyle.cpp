#include "ui/appstyle.h"

#include <QProxyStyle>
#include <QStyleFactory>

namespace olvo::ui {
namespace {

class AppStyle final : public QProxyStyle {
public:
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_CheckBoxLabelSpacing) return 4;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

QStyle* CreateAppStyle() {
    return new AppStyle;
}

}  // namespace olvo::ui
