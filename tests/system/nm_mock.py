#!/usr/bin/python3
# A private bus with python3-dbusmock's NetworkManager template, filled with
# the IP4Config, IP6Config, DHCP4Config and settings objects the template does
# not make. Prints "ADDRESS=<bus address>", then reads one command a line
# ("primary", "wrongtypes", "vpn", "slow", "gone", "vanish") and answers "ok" when it is in place.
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


    def connection(name, kind, method4, method6):
        return settings.AddConnection(dbus.Dictionary({
            'connection': dbus.Dictionary({'id': name, 'type': kind}, signature='sv'),
            'ipv4': dbus.Dictionary({'method': method4}, signature='sv'),
            'ipv6': dbus.Dictionary({'method': method6}, signature='sv')}, signature='sa{sv}'))


    def device(name, props):
        path = f'{ROOT}/Devices/{name}'
        manager.AddObject(path, f'{NM}.Device', dict(props, ActiveConnection=dbus.ObjectPath('/'), State=u(100), StateReason=(u(100), u(0))), [])
        return path

    def activate(device, settings, name, extra):
        active = manager.AddActiveConnection([device], settings, '/', name, u(2))
        for key, value in extra.items():
            if key in dbus.Interface(obj(active), 'org.freedesktop.DBus.Properties').GetAll(ACTIVE):
                dbus.Interface(obj(active), 'org.freedesktop.DBus.Properties').Set(ACTIVE, key, value)
            else:
                dbus.Interface(obj(active), MOCK).AddProperty(ACTIVE, key, value)
        return active


    eth = manager.AddEthernetDevice('eth', 'eth0', u(100))
    eth_active = activate(eth, connection('Wired', '802-3-ethernet', 'auto', 'auto'), 'eth', {
        'Ip4Config': config('IP4Config', 1, {'AddressData': addresses(('192.168.50.10', 24)), 'Gateway': '192.168.50.1',
                                             'NameserverData': addresses(('192.168.50.1', 0))}),
        'Ip6Config': config('IP6Config', 1, {'AddressData': addresses(('fd00:50::10', 64)), 'Gateway': '',
                                             'Nameservers': dbus.Array([dbus.ByteArray(bytes.fromhex('fd000050' + '0' * 23 + '1')),
                                                                        dbus.ByteArray(bytes([192, 168, 50, 1]))], signature='ay')}),
        'Dhcp4Config': config('DHCP4Config', 1, {'Options': dbus.Dictionary(
            {'dhcp_server_identifier': '192.168.50.1'}, signature='sv')})})

    wifi = manager.AddWiFiDevice('wifi', 'wlan0', u(100))
    activate(wifi, connection('Office', '802-11-wireless', 'manual', 'ignore'), 'wifi', {
        'Ip4Config': config('IP4Config', 2, {'AddressData': addresses(('10.20.0.5', 16)), 'Gateway': '10.20.0.1'})})

    activate(device('wg', {'Interface': 'wg0', 'DeviceType': u(29)}), connection('Tunnel home', 'wireguard', 'manual', 'disabled'), 'wg', {
        'Ip4Config': config('IP4Config', 3, {'AddressData': addresses(('10.64.0.2', 32)),
                                             'NameserverData': addresses(('10.64.0.1', 0))})})

    print(f'ADDRESS={address}', flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == 'primary':
            manager.AddProperty(NM, 'PrimaryConnection', dbus.ObjectPath(eth_active))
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
                                                             'NameserverData': addresses(('10.8.0.1', 0))})}),
                    activate(eth, connection('Lost VPN', 'vpn', 'auto', 'ignore'), 'lost', {
                        'Ip4Config': config('IP4Config', 7, {'AddressData': addresses(('10.9.0.2', 24))})})]
            others = [path for path in root.Get(NM, 'ActiveConnections') if path not in vpns]
            root.Set(NM, 'ActiveConnections', dbus.Array(vpns + others, signature='o'))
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
