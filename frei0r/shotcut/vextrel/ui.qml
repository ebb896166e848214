import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The seven sliders of the Vextrel rain in their own units: the filter's value v (0 to 1) is
// (shown - minimum) / (maximum - minimum) over each slider's valid range. Frame rate ('7') is
// the project's rate, as text the filter reads as 30, 25 or 30000/1001.
Item {
    id: root

    property var sliders: [
        {"property": "0", "label": qsTr("Amount"), "minimum": 0, "maximum": 10000, "shown": 300, "decimals": 1, "suffix": "", "tip": qsTr("How many drops: 5 per unit")},
        {"property": "1", "label": qsTr("Speed"), "minimum": 6553 / 65536, "maximum": 10, "shown": 1, "decimals": 2, "suffix": "", "tip": qsTr("Fall speed, and the length of the streaks")},
        {"property": "2", "label": qsTr("Angle"), "minimum": -60, "maximum": 60, "shown": 10, "decimals": 1, "suffix": "", "tip": qsTr("Slant of the fall: Angle / 100 sideways per unit down")},
        {"property": "3", "label": qsTr("Angle variation"), "minimum": 0, "maximum": 60, "shown": 10, "decimals": 1, "suffix": "", "tip": qsTr("Spread of the slant from drop to drop")},
        {"property": "4", "label": qsTr("Drop size"), "minimum": 0, "maximum": 30, "shown": 2, "decimals": 1, "suffix": qsTr(" px"), "tip": qsTr("Streak half-width in pixels, for the nearest drops")},
        {"property": "5", "label": qsTr("Opacity"), "minimum": 0, "maximum": 100, "shown": 13107 / 655.36, "decimals": 1, "suffix": " %", "tip": qsTr("Opacity of the streaks")},
        {"property": "6", "label": qsTr("Source depth"), "minimum": 0, "maximum": 100, "shown": 100, "decimals": 1, "suffix": " %", "tip": qsTr("Share of the drops that fall in front of the picture")}
    ]

    // The project's rate as the filter reads it: the 1001-based rates as N/1001.
    function rateText(fps) {
        var n = Math.round(fps * 1001);
        if (Math.abs(fps * 1001 - n) < 0.01 && n % 1000 === 0 && Math.abs(fps - Math.round(fps)) > 0.001)
            return n + '/1001';
        return String(Math.round(fps * 1000) / 1000);
    }

    function unitOf(slider, shown) {
        return (shown - slider.minimum) / (slider.maximum - slider.minimum);
    }

    function shownOf(slider, unit) {
        return slider.minimum + unit * (slider.maximum - slider.minimum);
    }

    width: 350
    height: 280
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i = 0; i < sliders.length; i++)
                filter.set(sliders[i].property, unitOf(sliders[i], sliders[i].shown));
            filter.savePreset(preset.parameters);
        }
        filter.set('7', rateText(profile.fps));
    }

    GridLayout {
        columns: 3
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            Layout.columnSpan: 2
            parameters: ['0', '1', '2', '3', '4', '5', '6']
            onPresetSelected: {
                for (var i = 0; i < repeater.count; i++)
                    repeater.itemAt(i).reload();
            }
        }

        Repeater {
            id: repeater

            model: root.sliders

            delegate: RowLayout {
                function reload() {
                    spinner.value = root.shownOf(modelData, filter.getDouble(modelData.property));
                }

                Layout.columnSpan: 3

                Label {
                    text: modelData.label
                    Layout.minimumWidth: 110
                    horizontalAlignment: Text.AlignRight
                    ToolTip.text: modelData.tip
                    ToolTip.visible: hover.hovered

                    HoverHandler {
                        id: hover
                    }
                }

                Shotcut.SliderSpinner {
                    id: spinner

                    minimumValue: modelData.minimum
                    maximumValue: modelData.maximum
                    decimals: modelData.decimals
                    stepSize: Math.pow(10, -modelData.decimals)
                    suffix: modelData.suffix
                    value: root.shownOf(modelData, filter.getDouble(modelData.property))
                    onValueChanged: filter.set(modelData.property, root.unitOf(modelData, value))
                }

                Shotcut.UndoButton {
                    onClicked: spinner.value = modelData.shown
                }
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
