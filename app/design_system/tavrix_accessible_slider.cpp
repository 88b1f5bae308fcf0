/*
 * Gives chosen sliders an accessibility interface that speaks in the row's numbers instead of raw
 * positions. The converting function and the row's text live in a SliderReading child of the
 * slider, while a property on the slider tells the factory which sliders to take. Numbers go out
 * through numberAt and come back through nearest, which searches for the position to move to.
 * tavrixReadSliderAs must come before tavrixShowSliderText, which does nothing on a slider that
 * has no reading yet.
 */
#include "design_system/tavrix_accessible_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

namespace {

// Does two jobs: the object name by which of() finds the reading, and the property that the
// factory tests.
constexpr char kSliderReadingName[] = "tavrixSliderReading";

// What a slider read by its row holds: the row's numbers and its text for the value.
class SliderReading : public QObject {
public:
    // The slider is the parent, so the reading is deleted with it.
    SliderReading(QSlider* slider, std::function<double(int)> numberAt) : QObject(slider), numberAt(std::move(numberAt)) {
        setObjectName(QString::fromLatin1(kSliderReadingName));
    }

    static SliderReading* of(const QObject* slider) {
        // Not a Q_OBJECT: found by name, among the slider's direct children only.
        return static_cast<SliderReading*>(
            slider->findChild<QObject*>(QString::fromLatin1(kSliderReadingName), Qt::FindDirectChildrenOnly));
    }

    // May be empty; the accessible numberAt then gives the position itself.
    std::function<double(int)> numberAt;
    QString text;
};

class TavrixAccessibleSlider : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TavrixAccessibleSlider(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
    bool isValid() const override { return QAccessibleWidget::isValid() && slider(); }

    // QAccessibleWidget knows nothing of the value interface added here, so without this answer
    // the toolkit would not find it.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        const SliderReading* reading = slider() ? SliderReading::of(slider()) : nullptr;
        if (!reading || (t != QAccessible::Description && t != QAccessible::Value)) return QAccessibleWidget::text(t);
        // QString::number drops trailing zeros, so -9.0 reads "-9".
        if (t == QAccessible::Value) return QString::number(numberAt(slider()->value()));
        // The shown value first: a description the page gave it (a tool tip) follows.
        const QString own = QAccessibleWidget::text(t);
        // With the text "-9.00dB" and a tool tip "Gain" this reads "-9.00dB, Gain"; a tool tip
        // equal to the text is not said twice.
        if (reading->text.isEmpty()) return own;
        return own.isEmpty() || own == reading->text ? reading->text : reading->text + QStringLiteral(", ") + own;
    }

    QVariant currentValue() const override { return slider() ? numberAt(slider()->value()) : QVariant(); }
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double wanted = value.toDouble(&ok);
        // NaN compares false with everything, so nearest would send the slider to its minimum; it
        // is refused along with values that are not numbers.
        if (!ok || std::isnan(wanted) || !slider() || !slider()->isEnabled()) return;
        // As a drag moves it: the page hears the same signals.
        slider()->setSliderPosition(nearest(wanted));
    }
    // Both ends are compared because a falling numberAt has its largest number at the lowest
    // position.
    QVariant maximumValue() const override {
        return slider() ? std::max(numberAt(slider()->minimum()), numberAt(slider()->maximum())) : QVariant();
    }
    QVariant minimumValue() const override {
        return slider() ? std::min(numberAt(slider()->minimum()), numberAt(slider()->maximum())) : QVariant();
    }
    QVariant minimumStepSize() const override {
        if (!slider()) return {};
        // An average step: positions 0..1000 with a single step of 10 make 100 steps, so numbers
        // from -60 to 0 give 0.6. Both guards keep a zero single step or an empty range from
        // dividing by zero.
        const int steps = std::max(1, (slider()->maximum() - slider()->minimum()) / std::max(1, slider()->singleStep()));
        return std::fabs(numberAt(slider()->maximum()) - numberAt(slider()->minimum())) / steps;
    }

private:
    // None while the slider is being destroyed: it is a plain widget by then.
    QSlider* slider() const { return qobject_cast<QSlider*>(widget()); }
    // Call only while slider() is not null, since of() dereferences it.
    double numberAt(int position) const {
        const SliderReading* reading = SliderReading::of(slider());
        return reading && reading->numberAt ? reading->numberAt(position) : position;
    }

    // The position whose number lies nearest `wanted`.
    int nearest(double wanted) const {
        int low = slider()->minimum();
        int high = slider()->maximum();
        const bool rising = numberAt(high) >= numberAt(low);
        // Halves the range down to the first position whose number reaches `wanted`, or the
        // maximum if none does. With 2 * position over 0..10 and 7 wanted, it stops at 4, whose
        // number is 8.
        while (low < high) {
            const int middle = low + (high - low) / 2;
            const double at = numberAt(middle);
            if (rising ? at < wanted : at > wanted) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        // The position before may be as near or nearer, and a tie goes to it: 6 and 8 are both 1
        // away from 7, so 3 is returned.
        if (low > slider()->minimum() && std::fabs(numberAt(low - 1) - wanted) <= std::fabs(numberAt(low) - wanted)) return low - 1;
        return low;
    }
};

QAccessibleInterface* tavrixSliderAccessible(const QString&, QObject* object) {
    // Null passes the object on, so unmarked sliders keep the toolkit's reading.
    if (!object || !object->property(kSliderReadingName).toBool()) return nullptr;
    auto* slider = qobject_cast<QSlider*>(object);
    return slider ? new TavrixAccessibleSlider(slider) : nullptr;
}

}  // namespace

void tavrixReadSliderAs(QSlider* slider, std::function<double(int position)> numberAt) {
    if (!slider) return;
    static const bool installed = [] {
        QAccessible::installFactory(tavrixSliderAccessible);
        return true;
    }();
    (void)installed;
    // A second call swaps the function and keeps the text already shown.
    if (SliderReading* reading = SliderReading::of(slider)) {
        reading->numberAt = std::move(numberAt);
    } else {
        new SliderReading(slider, std::move(numberAt));
    }
    // Set before the query below, because the factory turns away a slider without it.
    slider->setProperty(kSliderReadingName, true);
    // The toolkit's own reading may have been made already (its name set first, say).
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(slider);
    // Dropping the old interface makes the next query go to the factory again.
    if (made && !dynamic_cast<TavrixAccessibleSlider*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void tavrixShowSliderText(QSlider* slider, const QString& text) {
    SliderReading* reading = slider ? SliderReading::of(slider) : nullptr;
    if (!reading || reading->text == text) return;
    // Stored before the event goes out, as a listener may read the description while handling it.
    reading->text = text;
    QAccessibleEvent event(slider, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace tavrix
