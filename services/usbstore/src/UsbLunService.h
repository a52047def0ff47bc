// One logical unit of a USB mass-storage device, served as a block device. The unit owns its
// command block wrappers, its transfer buffers and the device's pipes, publishes its channel
// under the unit's service name, and runs one thread that identifies the unit, reads its capacity
// and then answers the block-device requests one at a time over the Bulk-Only Transport.
//
// Ownership: the USB stack holds the service (as UsbDriverService) until the device goes away;
// the thread holds it (as Exec) while it runs, the channel (as ConMan) until it is closed. The
// units of one device share its bulk pipes and one monitor, held for each whole Bulk-Only
// transaction; a single-unit device has no monitor.
//
// Threads: stop() comes from the stack's thread; everything else runs on the unit's own thread,
// which alone touches the buffers, the capacity and the readiness. The channel and the device
// references are guarded by stateLock_ where the two threads meet.
#pragma once
#include <mutex>

#include "basekit/basekit.h"
#include "usb/usb.h"

namespace usbstore {
enum class CswVerdict;
}

class UsbLunService : public Object,
                      public virtual UsbDriverService,
                      public virtual ConMan,
                      public virtual Exec {
 public:
  // Makes the unit's service and starts its thread, which posts startSignal when its start-up is
  // over. The Bulk-Only reset goes to interfaceNumber. Null when memory runs out.
  static Ref<UsbDriverService> create(const Ref<UsbDevice>& device, const Ref<Mon>& monitor,
                                      u8 lun, const Ref<Sem>& startSignal,
                                      const Ref<String>& name, u8 interfaceNumber);

  // UsbDriverService: the device has gone; the thread ends and the channel closes.
  void stop() override;
  bool active() override { return true; }
  // ConMan: only processes of this user connect.
  bool accept() override { return false; }  // acceptPeer decides
  bool acceptPeer(const PeerInfo& peer) override;
  void closed() override {}
  // Exec: the unit's thread.
  void run() override;

  ~UsbLunService() override;

 private:
  UsbLunService() = default;
  void setUp(const Ref<UsbDevice>& device, const Ref<Mon>& monitor, u8 lun,
             const Ref<Sem>& startSignal, u8 interfaceNumber);
  Ref<PMem> commandWrapper(u8 opcode, u32 transferLength, bool dataIn, u8 commandLength);

  // Bulk-Only Transport and the unit-level SCSI commands. Each answers a byte count or one of
  // the failure codes (kFail...).
  i32 dataIn(const Ref<PMem>& command, u8* buffer, u32 length, i32 failure);
  i32 dataOut(const Ref<PMem>& command, u8* buffer, u32 length, i32 failure);
  i32 startUnit();
  i32 testUnitReady();
  i32 requestSense(u8* buffer);
  void afterError(bool senseAllowed);
  void resetRecovery();
  void clearHalt(const Ref<UsbPipe>& pipe);
  i32 inquiry(u8* buffer);
  i32 readCapacityData(u8* buffer);
  i32 readCapacity();
  // The end of a transaction by the verdict on its status wrapper: success, or after the
  // recovery the verdict asks for, failure.
  i32 completed(usbstore::CswVerdict verdict, i32 success, i32 failure);
  // The bytes of a successful data phase that really arrived: what the transfer delivered, less
  // what the status wrapper's residue says was not processed.
  u32 arrived(const Ref<PMem>& command, i32 delivered, u32 length, const u8* status);

  // Request handlers: the reply's result (the request's arguments have been checked for size).
  u32 blockCountRequest(InMsg& m, OutMsg& r);
  u32 blockSizeRequest(InMsg& m, OutMsg& r);
  u32 read(InMsg& m, OutMsg& r);
  u32 write(InMsg& m, OutMsg& r);
  u32 info(InMsg& m, OutMsg& r);
  u32 setMemory(InMsg& m, OutMsg& r);
  u32 readMem(InMsg& m, OutMsg& r);
  u32 writeMem(InMsg& m, OutMsg& r);
  u32 memTransfer(InMsg& m, bool write);
  u32 flagsRequest(InMsg& m, OutMsg& r);
  u32 setFlags(InMsg& m, OutMsg& r);
  u32 flagMaskRequest(InMsg& m, OutMsg& r);
  // The READ or WRITE wrapper for count blocks from lba, filled in; READ(16)/WRITE(16) when the
  // request (first + total) reaches 2^32 blocks.
  Ref<PMem> fillTransfer(bool write, bool sixteen, u64 lba, u32 count);
  // Moves count blocks from first in transfers of at most limit blocks, never past the unit's
  // end: move(wrapper, n) carries out one transfer of n blocks and answers the blocks it moved.
  // Stops at the first transfer that moved fewer; answers the blocks moved in all.
  template <class Move>
  u32 transferLoop(bool write, u64 first, u32 count, u32 limit, Move move);
  void initTexts();
  Ref<String> unitName() const;
  void logSetUpProblem();
  void closeChannel();

  u32 blockSize = 0;
  u64 blockCount = 0;
  u8 lun = 0;
  u8 peripheralType = 0;
  u8 interfaceNumber = 0;
  Ref<PMem> cmdSCSIInquiry, cmdSCSIGetCapacity, cmdSCSIGetCapacity16, cmdSCSIRequestSense,
      cmdSCSIRead10, cmdSCSIWrite10, cmdSCSIRead16, cmdSCSIWrite16, cmdSCSITestUnitReady,
      cmdSCSIStartUnit;
  Ref<PMem> memData;
  Ref<PMem> memStatus;
  Ref<PMem> memErrorStatus;
  Ref<PMem> memSenseInfo;
  Ref<Thd> thread;
  Ref<Chn> channel;    // guarded by stateLock_
  Ref<UsbDevice> device;  // guarded by stateLock_
  Ref<UsbPipe> controlchannel;
  Ref<UsbPipe> bulkInChannel;
  Ref<UsbPipe> bulkOutChannel;
  Ref<Mon> monitor;
  Ref<Sem> startSignal;
  Ref<String> vendor, product, revision;
  Ref<String> serviceName;
  u32 recoveryCount = 0;
  bool ready = false;
  // Set once the unit has reported a residue for data that all arrived: its residues are then
  // not believed.
  bool ignoreResidue = false;
  u32 lastReadBytes = 0;
  u32 flags = 0;
  u32 flagMask = 0;
  std::mutex stateLock_;
};
