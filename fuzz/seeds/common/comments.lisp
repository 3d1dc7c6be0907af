(* a [ b ( x ] y)
(* "(*" x) ] (A [B (X (Y] Z)
