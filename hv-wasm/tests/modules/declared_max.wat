;; Declares a memory maximum of 4 GiB and grows by 300 pages (19.2 MB): traps if the growth
;; succeeds, ends normally if it is refused.
(module
  (memory (export "memory") 1 65536)
  (func (export "_start")
    (if (i32.ne (memory.grow (i32.const 300)) (i32.const -1)) (then unreachable))))
