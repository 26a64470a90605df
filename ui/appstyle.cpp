/*
 * Adjusts Fusion through a proxy style and controls hint timing in two separate places. The style
 * supplies the delay before a hint appears, while an application-wide event filter shows the hint
 * itself with a set duration. CreateAppStyle and SetHintTiming each install one half, so both are
 * needed for the full timing.
 */
#include "ui/appstyle.h"

#include <QApplication>
#include <QHelpEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>

namespace olvo::ui {
namespace {

class AppStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style.
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_CheckBoxLabelSpacing) return 4;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return kHintPauseMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Shows a widget's hint for kHintShowMs. Item views, whose hints come from their
// models, keep Qt's own handling.
class HintTiming final : public QObject {
public:
    using QObject::QObject;
    // Sees every event of the application, so other types leave at once. Returning true after
    // showText keeps the widget from showing the hint again with Qt's own duration.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->toolTip().isEmpty()) return false;
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), widget,
                           {}, kHintShowMs);
        return true;
    }
};

}  // namespace

QStyle* CreateAppStyle() {
    return new AppStyle;
}

void SetHintTiming() {
    static HintTiming* timing = nullptr;
    // A call before the application exists records nothing, so a later call can still install the
    // filter; repeated calls do not add a second one.
    if (timing != nullptr || qApp == nullptr) return;
    timing = new HintTiming(qApp);
    qApp->installEventFilter(timing);
}

}  // namespace olvo::ui
