#pragma once
// A bounded ring of owned objects between one producing and one consuming thread that never makes
// either side wait. Whoever finds the other side inside the queue backs off: Put drops (and frees)
// its object, Get returns nothing, ClearList does nothing. A full ring drops the new object too.
//
// Ownership is carried by std::unique_ptr throughout, so every object that enters the queue is
// either handed out by Get exactly once or destroyed by the queue exactly once.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/cv_log.h"

template <class T>
class TThreadQueue {
 public:
  // ALockList additionally guards the slots with a mutex for the length of every operation.
  TThreadQueue(int32_t ASize, bool ALockList) : FSize(ASize > 0 ? ASize : 0), FLockList(ALockList) {
    if (FLockList) FThListLock = std::make_unique<std::mutex>();
    FList.resize(size_t(FSize));
  }
  ~TThreadQueue() { ClearList(0); }  // the slots free whatever a busy ClearList left

  TThreadQueue(const TThreadQueue &) = delete;
  TThreadQueue &operator=(const TThreadQueue &) = delete;

  // Queues AItem; false when it was dropped (and freed) instead.
  bool Put(std::unique_ptr<T> AItem) {
    if (!AItem) return false;
    TEnter enter(*this);
    if (!enter.Entered()) return false;
    if (FSize == 0) return false;
    const int32_t write = FWriteIndex.load(std::memory_order_relaxed);
    std::unique_ptr<T> &slot = FList[SlotOf(Next(write))];
    if (slot) {
      WriteLogFmt("[Drop Frame: %s] Put Item => not Null (W: %d R: %d)",
                  {Name(), write, FReadIndex.load(std::memory_order_relaxed)}, 0);
      return false;
    }
    slot = std::move(AItem);
    FWriteIndex.store(Next(write), std::memory_order_release);
    return true;
  }

  // The oldest waiting object, or nothing when the queue is empty or busy.
  std::unique_ptr<T> Get() {
    if (FSize == 0) return nullptr;
    TEnter enter(*this);
    if (!enter.Entered()) return nullptr;
    const int32_t read = FReadIndex.load(std::memory_order_relaxed);
    std::unique_ptr<T> item = std::move(FList[SlotOf(Next(read))]);
    if (item) FReadIndex.store(Next(read), std::memory_order_release);
    return item;
  }

  // Frees every waiting object but the ARemaind newest.
  void ClearList(int32_t ARemaind) {
    TEnter enter(*this);
    if (!enter.Entered()) return;
    // Past the newest object every slot is empty, so a negative ARemaind clears no more than 0.
    const int64_t count = int64_t(Gap()) - (ARemaind > 0 ? ARemaind : 0);
    int32_t read = FReadIndex.load(std::memory_order_relaxed);
    for (int64_t k = 0; k < count; ++k) {
      const int32_t i = Next(read);
      std::unique_ptr<T> &slot = FList[SlotOf(i)];
      if (!slot) continue;
      slot.reset();
      read = i;
      FReadIndex.store(read, std::memory_order_release);
    }
  }

  // Drops the whole backlog but the ARemaind newest once more than AMax objects wait.
  void ClearGap(int32_t AMax, int32_t ARemaind) {
    try {
      const int32_t gap = Gap();
      if (gap > AMax) {
        ClearList(ARemaind);
        WriteLogFmt("[CLEAR CAP] : %d/%d...%d", {gap, AMax, ARemaind}, 0);
      }
    } catch (...) {
      // A failing destructor or log line must not end the consumer's loop.
    }
  }

  // Number of waiting objects; reads both indices without entering the queue.
  int32_t Gap() const {
    return int32_t(uint32_t(FWriteIndex.load(std::memory_order_acquire)) -
                   uint32_t(FReadIndex.load(std::memory_order_acquire)));
  }
  int32_t ReadIndex() const { return FReadIndex.load(std::memory_order_acquire); }
  int32_t WriteIndex() const { return FWriteIndex.load(std::memory_order_acquire); }
  int32_t Size() const { return FSize; }
  bool LockList() const { return FLockList; }

  QString Name() const {
    std::lock_guard<std::mutex> guard(FNameLock);
    return FName;
  }
  void SetName(const QString &AName) {
    std::lock_guard<std::mutex> guard(FNameLock);
    FName = AName;
  }

 private:
  // Holds the busy flag (and the list mutex) for one operation; does not wait for either side.
  class TEnter {
   public:
    explicit TEnter(TThreadQueue &AQueue) : FQueue(AQueue) {
      FEntered = !FQueue.FIsLock.exchange(true, std::memory_order_acquire);
      if (FEntered && FQueue.FThListLock) FQueue.FThListLock->lock();
    }
    ~TEnter() {
      if (!FEntered) return;
      if (FQueue.FThListLock) FQueue.FThListLock->unlock();
      FQueue.FIsLock.store(false, std::memory_order_release);
    }
    bool Entered() const { return FEntered; }

   private:
    TThreadQueue &FQueue;
    bool FEntered;
  };

  // Sequence numbers are signed 32-bit and only grow; stepping and slotting them in unsigned
  // arithmetic keeps the ring continuous (and defined) when they pass the largest signed value.
  static int32_t Next(int32_t AIndex) { return int32_t(uint32_t(AIndex) + 1u); }
  size_t SlotOf(int32_t AIndex) const { return size_t(uint32_t(AIndex) % uint32_t(FSize)); }

  std::unique_ptr<std::mutex> FThListLock;  // present when created with ALockList
  std::vector<std::unique_ptr<T>> FList;    // the slots; touched only while inside the queue
  const int32_t FSize;
  std::atomic<int32_t> FReadIndex{-1};
  std::atomic<int32_t> FWriteIndex{-1};
  const bool FLockList;
  std::atomic<bool> FIsLock{false};
  mutable std::mutex FNameLock;
  QString FName;
};
