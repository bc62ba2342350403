#!/usr/bin/python3
# A Secret Service of the test's own on the session bus: items kept in memory, the "plain"
# session only, and answers that can be held back on purpose, the way a keychain that first asks
# the player (a new keyring's password prompt) answers long after the question.
#
# The test steers it through org.nimbrel.test.SecretControl on /control:
#   SetDelay(s method, i ms)  hold back the answers of CreateItem, SearchItems or Delete
#   Answered() -> i           how many held-back answers have been sent so far
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
CONTROL_IFACE = "org.nimbrel.test.SecretControl"

delays = {}
answered = [0]


class NotSupported(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class NoSuchObject(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSuchObject"


def answer_later(method, reply, *values):
    ms = delays.get(method, 0)
    if ms <= 0:
        reply(*values)
        return

    def send():
        answered[0] += 1
        print("standin: %s answered after %d ms" % (method, ms), flush=True)
        reply(*values)
        return False

    GLib.timeout_add(ms, send)


class WithProperties(dbus.service.Object):
    iface = ""

    def properties(self):
        return {}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self.properties()
        if name not in props:
            raise dbus.exceptions.DBusException("no property " + name)
        return props[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties() if interface in ("", self.iface) else {}, signature="sv")

    @dbus.service.method(PROPS_IFACE, in_signature="ssv")
    def Set(self, interface, name, value):
        pass


class Item(WithProperties):
    iface = ITEM_IFACE

    def __init__(self, bus, path, attributes, label, secret, content_type):
        super().__init__(bus, path)
        self.path = path
        self.attributes = dict(attributes)
        self.label = label
        self.secret = bytes(secret)
        self.content_type = content_type

    def properties(self):
        return {
            "Locked": dbus.Boolean(False),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.label),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret),
                            dbus.String(self.content_type)), signature="oayays")

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        return self.secret_struct(session)

    @dbus.service.method(ITEM_IFACE, in_signature="(oayays)")
    def SetSecret(self, secret):
        self.secret = bytes(secret[2])

    @dbus.service.method(ITEM_IFACE, in_signature="", out_signature="o", async_callbacks=("reply", "error"))
    def Delete(self, reply, error):
        store.remove(self)
        answer_later("Delete", reply, dbus.ObjectPath("/"))


class Store:
    def __init__(self):
        self.items = []
        self.next = 1

    def matching(self, attributes):
        return [i for i in self.items if all(i.attributes.get(k) == v for k, v in attributes.items())]

    def remove(self, item):
        if item in self.items:
            self.items.remove(item)
            item.remove_from_connection()


store = Store()


class Collection(WithProperties):
    iface = COLLECTION_IFACE
    # Also reached by its alias path, as clients address the default collection.
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def properties(self):
        return {
            "Items": dbus.Array([dbus.ObjectPath(i.path) for i in store.items], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(False),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo",
                         async_callbacks=("reply", "error"))
    def CreateItem(self, properties, secret, replace, reply, error):
        attributes = dict(properties.get(ITEM_IFACE + ".Attributes", {}))
        label = str(properties.get(ITEM_IFACE + ".Label", ""))
        if replace:
            for old in store.matching(attributes):
                store.remove(old)
        path = "%s/%d" % (COLLECTION, store.next)
        store.next += 1
        item = Item(self.connection, path, attributes, label, secret[2], str(secret[3]))
        store.items.append(item)
        answer_later("CreateItem", reply, dbus.ObjectPath(path), dbus.ObjectPath("/"))

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        return dbus.Array([dbus.ObjectPath(i.path) for i in store.matching(attributes)], signature="o")

    @dbus.service.method(COLLECTION_IFACE, in_signature="", out_signature="o")
    def Delete(self):
        return dbus.ObjectPath("/")


class Service(WithProperties):
    iface = SERVICE_IFACE

    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.sessions = 0

    def properties(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION)], signature="o")}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, session_input):
        if algorithm != "plain":
            raise NotSupported("only plain sessions here")
        self.sessions += 1
        return dbus.String("", variant_level=1), dbus.ObjectPath("%s/session/s%d" % (ROOT, self.sessions))

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao",
                         async_callbacks=("reply", "error"))
    def SearchItems(self, attributes, reply, error):
        found = dbus.Array([dbus.ObjectPath(i.path) for i in store.matching(attributes)], signature="o")
        answer_later("SearchItems", reply, found, dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        return dbus.Array([], signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        out = {}
        for i in store.items:
            if i.path in [str(p) for p in items]:
                out[dbus.ObjectPath(i.path)] = i.secret_struct(session)
        return dbus.Dictionary(out, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION if name in ("default", "login") else "/")

    # One collection serves every alias.
    @dbus.service.method(SERVICE_IFACE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        return dbus.ObjectPath(COLLECTION), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE_IFACE, in_signature="so")
    def SetAlias(self, name, collection):
        pass


class Control(dbus.service.Object):
    @dbus.service.method(CONTROL_IFACE, in_signature="si")
    def SetDelay(self, method, ms):
        delays[str(method)] = int(ms)

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="i")
    def Answered(self):
        return answered[0]


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Service(bus)
    collection = Collection(bus, COLLECTION)
    collection.add_to_connection(bus, ROOT + "/aliases/default")
    Control(bus, "/control")
    # The name last: a client that sees it finds every object in place.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("standin: ready as " + name.get_name(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
