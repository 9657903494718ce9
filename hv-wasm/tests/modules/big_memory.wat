;; Asks for 9 pages (576 KiB) of memory from the start.
(module
  (memory (export "memory") 9)
  (func (export "_start")))
