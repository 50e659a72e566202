import QtQuick
import QtQuick.Controls.Material
import Vexalon.Controls

// A dialog's row of buttons. The style writes their labels in the accent,
// which reads too faintly on the lighter grey of a focused or hovered button:
// a lighter tint of it reads on both.
DialogButtonBox {
    Material.foreground: Theme.dialogInk
}
