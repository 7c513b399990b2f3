pragma Singleton
import QtQml

// Glyphs of the Material Icons font (Theme.iconFontFamily), by code point. Each value is the
// one-character text that draws the icon named beside it in the font's codepoints list.
QtObject {
    readonly property string settings: "\ue8b8"        // settings (gear)
    readonly property string history: "\ue889"         // history
    readonly property string play: "\ue037"            // play_arrow
    readonly property string schedule: "\ue8b5"        // schedule (clock)
    readonly property string stop: "\ue047"            // stop
    readonly property string star: "\ue838"            // star
    readonly property string starBorder: "\ue83a"      // star_border
    readonly property string contentCopy: "\ue14d"     // content_copy
    readonly property string deleteIcon: "\ue872"      // delete
    readonly property string edit: "\ue3c9"            // edit
    readonly property string link: "\ue157"            // link
    readonly property string power: "\ue63c"           // power
    readonly property string arrowBack: "\ue5c4"       // arrow_back
    readonly property string add: "\ue145"             // add
    readonly property string clear: "\ue14c"           // clear
    readonly property string filterList: "\ue152"      // filter_list
    readonly property string arrowUpward: "\ue5d8"     // arrow_upward
    readonly property string arrowDownward: "\ue5db"   // arrow_downward
    readonly property string moreVert: "\ue5d4"        // more_vert
    readonly property string visibility: "\ue8f4"      // visibility
    readonly property string visibilityOff: "\ue8f5"   // visibility_off
    readonly property string pushPin: "\uf10d"         // push_pin
    readonly property string viewColumn: "\ue8ec"      // view_column
    readonly property string check: "\ue5ca"           // check
    readonly property string close: "\ue5cd"           // close
    readonly property string save: "\ue161"            // save
    readonly property string login: "\uea77"           // login
    readonly property string pause: "\ue034"           // pause
    readonly property string chevronLeft: "\ue5cb"     // chevron_left
    readonly property string chevronRight: "\ue5cc"    // chevron_right
    readonly property string showChart: "\ue6e1"       // show_chart
    readonly property string storage: "\ue1db"         // storage
}
