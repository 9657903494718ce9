;; A fixed amount of work for counting fuel exactly: the body is charged once, with its
;; instructions outside the loop (block, loop: 2); the loop head eleven times (i = 0..10),
;; with the fifteen instructions of the loop body each time (both branches of the if and the
;; nested block included, the ends and the else not): 2 + 11 * 15 = 167.
(module
  (memory (export "memory") 1)
  (func (export "_start") (local $i i32)
    (block $done
      (loop $again
        (br_if $done (i32.ge_u (local.get $i) (i32.const 10)))
        (if (i32.eqz (local.get $i)) (then (nop)) (else (block (nop))))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $again)))))
