#!/usr/bin/python3
# A private bus with python3-dbusmock's NetworkManager template, filled with
# the IP4Config, IP6Config, DHCP4Config and settings objects and the devices'
# GetAppliedConnection, which the template does not make. Every active
# connection starts without the default route (the template gives each one
# Default true). Prints "ADDRESS=<bus address>", then reads one command a line
# ("default", "wrongtypes", "vpn", "vpndefault",
# "noleaseauto", "addresses <JSON list of [address, prefix or null]>",
# "longtexts", "slow", "gone", "vanish") and answers "ok" when it is in place.
import json
import os
import subprocess
import sys
import time

import dbus

NM = 'org.freedesktop.NetworkManager'
MOCK = 'org.freedesktop.DBus.Mock'
ACTIVE = NM + '.Connection.Active'
ROOT = '/org/freedesktop/NetworkManager'

daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address'],
                          stdout=subprocess.PIPE, text=True)
address = daemon.stdout.readline().strip()
env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
mock = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--system', '--template', 'networkmanager'],
                        env=env, stdout=subprocess.DEVNULL)


def stop():
    for process in (mock, daemon):
        process.terminate()
        process.wait()


try:
    bus = dbus.bus.BusConnection(address)
    for _ in range(200):
        if bus.name_has_owner(NM):
            break
        time.sleep(0.05)


    def obj(path):
        return bus.get_object(NM, path)


    manager = dbus.Interface(obj(ROOT), MOCK)
    settings = dbus.Interface(obj(ROOT + '/Settings'), NM + '.Settings')
    u = dbus.UInt32


    def config(kind, number, props):
        path = f'{ROOT}/{kind}/{number}'
        manager.AddObject(path, f'{NM}.{kind}', props, [])
        return dbus.ObjectPath(path)


    def addresses(*pairs):
        return dbus.Array([dbus.Dictionary({'address': a, 'prefix': u(p)}, signature='sv') for a, p in pairs],
                          signature='a{sv}')


    def servers(*names):
        # NetworkManager's NameserverData: each entry has only its "address".
        return dbus.Array([dbus.Dictionary({'address': a}, signature='sv') for a in names], signature='a{sv}')


    def profile(name, kind, method4, method6):
        return {'connection': {'id': name, 'type': kind}, 'ipv4': {'method': method4}, 'ipv6': {'method': method6}}


    def connection(name, kind, method4, method6):
        return settings.AddConnection(dbus.Dictionary({
            key: dbus.Dictionary(values, signature='sv')
            for key, values in profile(name, kind, method4, method6).items()}, signature='sa{sv}'))


    def put(path, interface, key, value):
        properties = dbus.Interface(obj(path), 'org.freedesktop.DBus.Properties')
        if key in properties.GetAll(interface):
            properties.Set(interface, key, value)
        else:
            dbus.Interface(obj(path), MOCK).AddProperty(interface, key, value)


    def apply(device, applied):
        # As NetworkManager's Device.GetAppliedConnection: (a{sa{sv}} settings, t version id).
        dbus.Interface(obj(device), MOCK).AddMethod(NM + '.Device', 'GetAppliedConnection', 'u', 'a{sa{sv}}t',
                                                    f'ret = ({applied!r}, dbus.UInt64(1))')


    def device(name, props):
        path = f'{ROOT}/Devices/{name}'
        manager.AddObject(path, f'{NM}.Device', {**NO_CONFIGS, **props, 'ActiveConnection': dbus.ObjectPath('/'), 'State': u(100),
                                                     'StateReason': (u(100), u(0))}, [])
        return path

    # As NetworkManager shows a device or active connection without a config: "/".
    NO_CONFIGS = {key: dbus.ObjectPath('/') for key in ('Ip4Config', 'Ip6Config', 'Dhcp4Config', 'Dhcp6Config')}


    def activate(device, settings, name, extra):
        active = manager.AddActiveConnection([device], settings, '/', name, u(2))
        extra = {'Default': False, 'Default6': False, **NO_CONFIGS, **extra}
        vpn = dbus.Interface(obj(active), 'org.freedesktop.DBus.Properties').Get(ACTIVE, 'Vpn')
        for key, value in extra.items():
            put(active, ACTIVE, key, value)
            # A device's own connection shows the device's configs; a plugin
            # VPN's are its own, and its device stays the carrier's.
            if not vpn and key in NO_CONFIGS:
                put(device, NM + '.Device', key, value)
        if not vpn:
            apply(device, dbus.Interface(obj(settings), NM + '.Settings.Connection').GetSettings())
        return active


    eth = manager.AddEthernetDevice('eth', 'eth0', u(100))
    eth_active = activate(eth, connection('Wired', '802-3-ethernet', 'auto', 'auto'), 'eth', {
        'Ip4Config': config('IP4Config', 1, {'AddressData': addresses(('192.168.50.10', 24)), 'Gateway': '192.168.50.1',
                                             'NameserverData': servers('192.168.50.1')}),
        'Ip6Config': config('IP6Config', 1, {'AddressData': addresses(('fd00:50::10', 64)), 'Gateway': '',
                                             'Nameservers': dbus.Array([dbus.ByteArray(bytes.fromhex('fd000050' + '0' * 23 + '1')),
                                                                        dbus.ByteArray(bytes([192, 168, 50, 1]))], signature='ay')}),
        'Dhcp4Config': config('DHCP4Config', 1, {'Options': dbus.Dictionary(
            {'dhcp_server_identifier': '192.168.50.1'}, signature='sv')})})

    wifi = manager.AddWiFiDevice('wifi', 'wlan0', u(100))
    wifi_active = activate(wifi, connection('Office', '802-11-wireless', 'manual', 'ignore'), 'wifi', {
        'Ip4Config': config('IP4Config', 2, {'AddressData': addresses(('10.20.0.5', 16)), 'Gateway': '10.20.0.1'})})

    activate(device('wg', {'Interface': 'wg0', 'DeviceType': u(29)}), connection('Tunnel home', 'wireguard', 'manual', 'disabled'), 'wg', {
        'Ip4Config': config('IP4Config', 3, {'AddressData': addresses(('10.64.0.2', 32)),
                                             'NameserverData': servers('10.64.0.1')})})

    work_vpn = None
    print(f'ADDRESS={address}', flush=True)
    for line in sys.stdin:
        command, _, argument = line.strip().partition(' ')
        if command == 'default':
            # As NetworkManager: PrimaryConnection is the default connection while no VPN holds the route.
            put(eth_active, ACTIVE, 'Default', True)
            put(ROOT, NM, 'PrimaryConnection', dbus.ObjectPath(eth_active))
        elif command == 'vpndefault':
            # A full-tunnel VPN: the default route goes through it, and
            # PrimaryConnection names the connection that carries it.
            put(work_vpn, ACTIVE, 'Default', True)
            put(eth_active, ACTIVE, 'Default', False)
            put(ROOT, NM, 'PrimaryConnection', dbus.ObjectPath(eth_active))
        elif command == 'noleaseauto':
            # "auto" that got its address without DHCP: no DHCP4Config.
            activate(device('auto', {'Interface': 'auto0', 'DeviceType': u(1)}), connection('Auto', '802-3-ethernet', 'auto', 'ignore'),
                     'auto', {'Ip4Config': config('IP4Config', 9, {'AddressData': addresses(('10.30.0.5', 24))})})
        elif command == 'addresses':
            # One device holding exactly the addresses given, with the prefix
            # given, or none when it is null; in the IP6Config when the
            # address has a ":", unless a third item names the config. The
            # argument is that list, or a map of it under "addresses" with
            # "gateways", each config's Gateway text by the config's name.
            given = json.loads(argument)
            listed = given['addresses'] if isinstance(given, dict) else given
            gateways = given.get('gateways', {}) if isinstance(given, dict) else {}
            def entries(v6):
                return dbus.Array([dbus.Dictionary(dict({'address': e[0]}, **({} if e[1] is None else {'prefix': u(e[1])})), signature='sv')
                                   for e in listed
                                   if (e[2] == 'IP6Config' if len(e) > 2 else ':' in e[0]) == v6], signature='a{sv}')
            def properties(name, v6):
                found = {'AddressData': entries(v6)}
                if name in gateways:
                    found['Gateway'] = gateways[name]
                return found
            activate(device('pfx', {'Interface': 'pfx0', 'DeviceType': u(1)}), connection('Prefixes', '802-3-ethernet', 'manual', 'manual'),
                     'pfx', {'Ip4Config': config('IP4Config', 8, properties('IP4Config', False)),
                             'Ip6Config': config('IP6Config', 8, properties('IP6Config', True))})
        elif command == 'wrongtypes':
            # Every property the reader takes, with a type it does not expect.
            activate(device('odd', {'Interface': 'odd0', 'DeviceType': 'Ethernet'}), connection('Odd', '802-3-ethernet', 'auto', 'auto'), 'odd', {
                'Ip4Config': config('IP4Config', 4, {'AddressData': dbus.Array(['10.99.0.1'], signature='s'),
                                                     'Gateway': u(7), 'NameserverData': 'x'}),
                'Ip6Config': config('IP6Config', 4, {'Nameservers': dbus.Array(['fd00::1'], signature='s')}),
                'Dhcp4Config': config('DHCP4Config', 4, {'Options': 'dhcp_server_identifier'}),
                'Vpn': 'yes'})
            activate(device('bad', {'Interface': u(3), 'DeviceType': u(1)}), connection('Bad', '802-3-ethernet', 'auto', 'auto'), 'bad', {})
        elif command == 'vpn':
            # Plugin VPNs list the device they run over; the first one's
            # address is on the tun device it made, the second one's nowhere.
            tun = device('tun', {'Interface': 'tun0', 'DeviceType': u(16),
                                 'Ip4Config': config('IP4Config', 5, {'AddressData': addresses(('10.8.0.6', 24))})})
            root = dbus.Interface(obj(ROOT), 'org.freedesktop.DBus.Properties')
            root.Set(NM, 'Devices', root.Get(NM, 'Devices') + [dbus.ObjectPath(tun)])
            vpns = [activate(eth, connection('Work VPN', 'vpn', 'auto', 'ignore'), 'vpn', {
                        'Ip4Config': config('IP4Config', 6, {'AddressData': addresses(('10.8.0.6', 24)),
                                                             'NameserverData': servers('10.8.0.1')})}),
                    activate(eth, connection('Lost VPN', 'vpn', 'auto', 'ignore'), 'lost', {
                        'Ip4Config': config('IP4Config', 7, {'AddressData': addresses(('10.9.0.2', 24))})})]
            others = [path for path in root.Get(NM, 'ActiveConnections') if path not in vpns]
            root.Set(NM, 'ActiveConnections', dbus.Array(vpns + others, signature='o'))
            # The template hands the carrier device to the VPN; NetworkManager keeps it with its own connection.
            put(eth, NM + '.Device', 'ActiveConnection', dbus.ObjectPath(eth_active))
            work_vpn = vpns[0]
        elif command == 'longtexts':
            # Texts longer than their fields, as a broken or hostile
            # NetworkManager could send them: interface names of 15 and 16
            # bytes (the kernel's limit is 15), of 8 two-byte characters and
            # of 20 MiB; on the 15-byte one a connection name of 257
            # characters, an IPv6 address and gateway of 101 characters
            # (their zone makes them addresses still); beside it a connection
            # name of 256 characters outside the first plane (512 UTF-16 units).
            long_address = 'fd00:77::6%' + 'z' * 90
            activate(device('long15', {'Interface': 'vxabcdefghijklm', 'DeviceType': u(1)}),
                     connection('n' * 257, '802-3-ethernet', 'manual', 'manual'), 'long15', {
                         'Ip4Config': config('IP4Config', 10, {'AddressData': addresses(('10.77.0.5', 24))}),
                         'Ip6Config': config('IP6Config', 10, {'AddressData': addresses(('fd00:77::5', 64), (long_address, 64)),
                                                               'Gateway': long_address})})
            activate(device('wide', {'Interface': 'vxwide0', 'DeviceType': u(1)}),
                     connection('\U0001F600' * 256, '802-3-ethernet', 'manual', 'manual'), 'wide', {})
            for number, name in enumerate(['vxabcdefghijklmn', '\u00e4' * 8, 'z' * (20 << 20)]):
                activate(device(f'long{number}', {'Interface': name, 'DeviceType': u(1)}),
                         connection(f'Long {number}', '802-3-ethernet', 'manual', 'manual'), f'long{number}', {
                             'Ip4Config': config('IP4Config', 11 + number, {'AddressData': addresses((f'10.78.{number}.5', 24))})})
        elif command == 'slow':
            # More connections than the snapshot has seconds, each one's
            # settings answered just within a single call's timeout.
            for number in range(10):
                active = activate(device(f'slow{number}', {'Interface': f'slow{number}', 'DeviceType': u(1)}),
                                  connection(f'Slow {number}', '802-3-ethernet', 'auto', 'auto'), f'slow{number}', {})
                path = dbus.Interface(obj(active), 'org.freedesktop.DBus.Properties').Get(ACTIVE, 'Connection')
                dbus.Interface(obj(path), MOCK).AddMethod(NM + '.Settings.Connection', 'GetSettings', '', 'a{sa{sv}}',
                                                          'import time; time.sleep(0.9); ret = {}')
        elif command == 'gone':
            # An active connection listed but ended before it is read.
            root = dbus.Interface(obj(ROOT), 'org.freedesktop.DBus.Properties')
            root.Set(NM, 'ActiveConnections', dbus.Array(
                [dbus.ObjectPath(ROOT + '/ActiveConnection/gone')] + list(root.Get(NM, 'ActiveConnections')), signature='o'))
        elif command == 'vanish':
            manager.RemoveObject(f'{ROOT}/IP4Config/2')
        else:
            break
        print('ok', flush=True)

finally:
    stop()
