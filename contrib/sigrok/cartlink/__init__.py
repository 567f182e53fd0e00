# SPDX-License-Identifier: GPL-2.0-or-later
#
# This file is part of cartlink.

'''
Decodes the link between a PC parallel port and a PSX cartridge: the
nibble swaps on D0-D3 with the strobe D4 and the cartridge's handshake and
reply lines, the bytes they make up, and the cartridge commands: wake-up
and fallback, the 'G' 'T' prefix, mode query, version record, ROM copy and
flash ('B', 'U'), block read and write with their checksums, and execute.

The channel names are those of the cable traces that cartsim --trace and
CARTLINK_TRACE write, so sigrok-cli and PulseView map them by name.
'''

from .pd import Decoder
