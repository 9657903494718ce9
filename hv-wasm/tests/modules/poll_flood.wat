;; One poll_oneoff call with as many subscriptions as 64 MiB of memory hold (all zero:
;; clocks due at once): a host call whose work grows with what the module asks.
(module
  (import "wasi_snapshot_preview1" "poll_oneoff" (func $poll (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 1024)
  (func (export "_start")
    (drop (call $poll (i32.const 0) (i32.const 0) (i32.const 1398101) (i32.const 0)))))
