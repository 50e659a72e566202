#!/usr/bin/python3
"""An assistive technology's view of one program, over the AT-SPI bus.

  atspi_client.py tree PID        prints the program's accessible tree, one JSON
                                  object a line, parents before their children
  atspi_client.py windows PID     prints the windows of every application the
                                  program has on the bus, whatever its toolkit
                                  (GTK's dialogs have one of their own), one
                                  JSON object a line
  atspi_client.py press PID NAME  runs the press action of the control named NAME
  atspi_client.py focus PID       prints the node that holds the keyboard focus
  atspi_client.py set-focus PID NAME [ROLE]
                                  gives the keyboard focus to the control named
                                  NAME (of this role, when given), through its
                                  SetFocus action
  atspi_client.py listen PID      prints, one JSON object a line, each event a
                                  screen reader hears from the program (focus,
                                  alerts, name and text changes, announcements)
                                  after a first line "ready", until killed

Finds the bus like a screen reader does (through the session bus or the X
display). Exits 3 when the program is not (yet) on the bus, 4 when press or
set-focus finds no such control, 5 when focus finds no focused node.
"""
import json
import sys
import warnings

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

# at-spi2-core 2.46 marks its action names deprecated in favour of a call it
# does not have yet.
warnings.simplefilter('ignore', DeprecationWarning)

# A tree far larger than the window's stops the walk rather than the test.
MAX_NODES = 5000


def application(pid):
    """The program's Qt application. A process whose dialogs are GTK's (Qt's
    GTK theme) has a second application, GTK's, which holds only those
    dialogs: the window is the one whose toolkit is Qt, and the program is
    not on the bus until that one is."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        try:
            toolkit = app.get_toolkit_name() or ''
        except GLib.Error:
            toolkit = ''
        if toolkit.lower() == 'qt':
            return app
    return None


def describe(node, depth):
    states = node.get_state_set()
    entry = {
        'depth': depth,
        'role': node.get_role_name(),
        'name': node.get_name() or '',
        'states': [state.value_nick for state in Atspi.StateType.__enum_values__.values()
                   if states.contains(state)],
        'actions': [],
        'text': None,
        'extents': None,
        'description': node.get_description() or '',
        'value': None,
        'table': None,
    }
    interfaces = node.get_interfaces()
    entry['actions'] = actions(node)
    if 'Component' in interfaces:
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        entry['extents'] = [box.x, box.y, box.width, box.height]
    if 'Text' in interfaces:
        entry['text'] = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    if 'Table' in interfaces:
        entry['table'] = table(node)
    if 'Value' in interfaces:
        entry['value'] = [Atspi.Value.get_current_value(node), Atspi.Value.get_minimum_value(node),
                          Atspi.Value.get_maximum_value(node)]
    return entry


def table(node):
    """A table's size, its column headers and its first row's cells, as a
    reader learns them through the table rather than by its children."""
    rows, columns = Atspi.Table.get_n_rows(node), Atspi.Table.get_n_columns(node)
    headers, first = [], []
    for column in range(columns):
        header = Atspi.Table.get_column_header(node, column)
        headers.append(header.get_name() if header is not None else None)
        cell = Atspi.Table.get_accessible_at(node, 0, column) if rows else None
        first.append(cell.get_name() if cell is not None else None)
    return {'rows': rows, 'columns': columns, 'headers': headers, 'firstRow': first}


def actions(node):
    if 'Action' not in node.get_interfaces():
        return []
    return [Atspi.Action.get_action_name(node, i) for i in range(Atspi.Action.get_n_actions(node))]


def walk(app):
    stack = [(app, 0)]
    count = 0
    while stack and count < MAX_NODES:
        node, depth = stack.pop()
        count += 1
        yield node, depth
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        stack.extend((child, depth + 1) for child in reversed(children) if child is not None)


def windows(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        for child in range(app.get_child_count()):
            window = app.get_child_at_index(child)
            if window is not None:
                print(json.dumps(describe(window, 1)))


def main():
    command, pid = sys.argv[1], int(sys.argv[2])
    if command == 'windows':
        windows(pid)
        return 0
    app = application(pid)
    if app is None:
        return 3
    if command == 'tree':
        for node, depth in walk(app):
            print(json.dumps(describe(node, depth)))
        return 0
    if command == 'press':
        name = sys.argv[3]
        for node, _ in walk(app):
            names = actions(node) if node.get_name() == name else []
            if 'Press' in names:
                print(json.dumps({'pressed': name, 'result': Atspi.Action.do_action(node, names.index('Press'))}))
                return 0
        return 4
    if command == 'set-focus':
        name, role = sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None
        for node, _ in walk(app):
            wanted = node.get_name() == name and role in (None, node.get_role_name())
            names = actions(node) if wanted else []
            if 'SetFocus' in names:
                print(json.dumps({'focused': name, 'result': Atspi.Action.do_action(node, names.index('SetFocus'))}))
                return 0
        return 4
    if command == 'focus':
        # The window holding the focus is focused too: the last focused node
        # of the walk is the innermost.
        found = None
        for node, depth in walk(app):
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                found = describe(node, depth)
        if found is None:
            return 5
        print(json.dumps(found))
        return 0
    if command == 'listen':
        return listen(pid)
    raise SystemExit('unknown command ' + command)


# What a screen reader subscribes to in order to speak changes it did not ask for.
HEARD_EVENTS = [
    'object:state-changed:focused',
    'object:state-changed:expanded',
    'object:state-changed:showing',
    'object:property-change:accessible-name',
    'object:property-change:accessible-description',
    'object:text-changed:insert',
    'object:announcement',
    'object:active-descendant-changed',
    'object:selection-changed',
    'window:activate',
]


def listen(pid):
    def heard(event):
        source = event.source
        try:
            if source is None or source.get_process_id() != pid:
                return
            role, name = source.get_role_name(), source.get_name() or ''
            text = None
            if 'Text' in source.get_interfaces():
                text = Atspi.Text.get_text(source, 0, Atspi.Text.get_character_count(source))
        except GLib.Error:
            return  # the source went away before it could be read
        data = event.any_data
        print(json.dumps({'type': event.type, 'detail1': event.detail1, 'role': role, 'name': name,
                          'text': text, 'data': data if isinstance(data, str) else None}), flush=True)

    listener = Atspi.EventListener.new(heard)
    for kind in HEARD_EVENTS:
        listener.register(kind)
    print('ready', flush=True)
    Atspi.event_main()
    return 0


if __name__ == '__main__':
    sys.exit(main())
