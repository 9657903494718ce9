;; One host call whose work grows with what the module asks: fd_write to standard output with
;; as many iovecs as 256 MiB hold. All but the last are empty (fresh memory is zero); the
;; last asks for 2 MiB, more than the pipe takes, so the call, once it has summed every
;; length, refuses the write and the module traps in it.
(module
  (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 4096 4096)
  (func (export "_start")
    (i32.store (i32.const 268435444) (i32.const 2097152))
    (drop (call $fd_write (i32.const 1) (i32.const 0) (i32.const 33554431) (i32.const 268435448)))))
