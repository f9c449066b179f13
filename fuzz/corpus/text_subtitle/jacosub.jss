#T100
#S -1.5
0:00:01.50 0:00:02.00 VM Hi \
 joined
@10 @20 JL {c}Left\nNext
