#!/usr/bin/env python3
"""Publishes a file as the screen's colour profile, as a colour manager does: the bytes become the
_ICC_PROFILE property (CARDINAL, 8-bit items) of the default screen's root window on $DISPLAY.
With no file the property is removed. Used by the monitor-profile tests (xprop sets at most 64
items)."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X server")
root = x11.XDefaultRootWindow(display)
atom = x11.XInternAtom(display, b"_ICC_PROFILE", 0)
if len(sys.argv) > 1:
    data = open(sys.argv[1], "rb").read()
    cardinal = x11.XInternAtom(display, b"CARDINAL", 0)
    x11.XChangeProperty(display, root, atom, cardinal, 8, 0, data, len(data))  # PropModeReplace
else:
    x11.XDeleteProperty(display, root, atom)
x11.XCloseDisplay(display)  # flushes the request
