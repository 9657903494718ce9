;; Growing tables. The request is a letter and a count n (4 bytes, little-endian); "_start"
;; writes the results of its steps to standard output, 4 bytes each, little-endian.
;;   "g": $a (10 elements) grows by 200,000 function references, read back at both ends of
;;        the growth; $b (maximum 100,000) by 100,001, then by 100,000; $c by n + 1, n and 1
;;        with null references; $a by 1; $c by 0.
;;   "t": $a grows by n, and "_start" returns.
(module
  (import "wasi_snapshot_preview1" "fd_read" (func $fd_read (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
  (memory (export "memory") 1)
  (type $answer (func (result i32)))
  (table $a 10 funcref)
  (table $b 0 100000 funcref)
  (table $c 0 externref)
  (func $seven (result i32) (i32.const 7))
  (elem declare func $seven)
  (global $at (mut i32) (i32.const 64))
  (func $out (param $v i32)
    (i32.store (global.get $at) (local.get $v))
    (global.set $at (i32.add (global.get $at) (i32.const 4))))
  (func (export "_start") (local $n i32)
    (i32.store (i32.const 0) (i32.const 16))
    (i32.store (i32.const 4) (i32.const 5))
    (drop (call $fd_read (i32.const 0) (i32.const 0) (i32.const 1) (i32.const 8)))
    (local.set $n (i32.load (i32.const 17)))
    (if (i32.eq (i32.load8_u (i32.const 16)) (i32.const 116))
      (then
        (drop (table.grow $a (ref.func $seven) (local.get $n)))
        (return)))
    (call $out (table.grow $a (ref.func $seven) (i32.const 200000)))
    (call $out (table.size $a))
    (call $out (call_indirect $a (type $answer) (i32.const 10)))
    (call $out (call_indirect $a (type $answer) (i32.const 200009)))
    (call $out (table.grow $b (ref.null func) (i32.const 100001)))
    (call $out (table.size $b))
    (call $out (table.grow $b (ref.null func) (i32.const 100000)))
    (call $out (table.grow $c (ref.null extern) (i32.add (local.get $n) (i32.const 1))))
    (call $out (table.grow $c (ref.null extern) (local.get $n)))
    (call $out (table.grow $c (ref.null extern) (i32.const 1)))
    (call $out (table.grow $a (ref.func $seven) (i32.const 1)))
    (call $out (table.grow $c (ref.null extern) (i32.const 0)))
    (i32.store (i32.const 0) (i32.const 64))
    (i32.store (i32.const 4) (i32.sub (global.get $at) (i32.const 64)))
    (drop (call $fd_write (i32.const 1) (i32.const 0) (i32.const 1) (i32.const 8)))))
