import QtQuick 2.0
import org.shotcut.qml 1.0

// Rain over the picture: the Vextrel frei0r filter (vextrel.so). Its sliders are frei0r's 0 to 1
// over each slider's range; ui.qml shows them in their own units.
Metadata {
    type: Metadata.Filter
    name: qsTr("Rain (Vextrel)")
    keywords: qsTr('rain weather storm drops', 'search keywords for the Rain video filter') + ' vextrel rain weather'
    mlt_service: "frei0r.vextrel"
    qml: "ui.qml"
}
