// Floppy drives of this layer, served from image files (the platform's floppy drivers are not
// here):
//   - the legacy drive N is the device path "/dev/floppy/N" (N decimal); it is the file
//     ROOT/dev/floppy/N, an image file or a link to a Linux floppy device;
//   - a USB floppy drive is a block-device service under its name (usbName): an image file that
//     publishUsb serves.
// open takes either kind of name, and every other name as a block-device service, so that a
// program that probes floppy drives and disks opens all of them in one way.
#pragma once
#include "svc/disk/blockdev.h"

class FloppyDrives {
 public:
  // "/dev/floppy/" + n in decimal.
  static Ref<String> legacyName(u32 n);
  // "USB" + kind ("UHCI", "OHCI" or "EHCI") + controller in decimal + "FLOPPY" + index in
  // upper-case hexadecimal: USBUHCI0FLOPPY1. Null for a null or over-long kind.
  static Ref<String> usbName(const Ref<String>& kind, u32 controller, u32 index);
  // True for "/dev/floppy/" followed by one to three decimal digits.
  static bool isLegacyName(const Ref<String>& name);

  // The device of that name: a legacy drive's image (writable when the file allows it, 512-byte
  // blocks), else BlockDev::create(name). Null when there is none.
  static Ref<BlockDev> open(const Ref<String>& name);

  // Serves the image file as the USB floppy drive of that name (512-byte blocks). Null when the
  // file does not open or the name is served already.
  static Ref<BlockdevService> publishUsb(const Ref<String>& kind, u32 controller, u32 index,
                                          const Ref<String>& imagePath, bool writable);
};
