import QtQuick
import Vexalon
import QtQuick.Controls.Material

// A dialog's row of buttons. The style writes their labels in the accent,
// which reads too faintly on the lighter grey of a focused or hovered button:
// a lighter tint of it reads on both.
DialogButtonBox {
    Material.foreground: Theme.dialogInk
}
